/*
 * Wraps each write of the passage or its page in one signal before and one after, also when the
 * value stays the same.
 */
#include "discuss/engine/QuoteHolder.h"

namespace folivo {

QuoteHolder::QuoteHolder(std::optional<DiscussSelection> quote, std::optional<qint64> quotePage,
                         QObject *parent)
    : QObject(parent)
    , m_quote(std::move(quote))
    , m_quotePage(quotePage)
{
}

void QuoteHolder::setQuote(std::optional<DiscussSelection> quote)
{
    Q_EMIT aboutToChange();
    m_quote = std::move(quote);
    Q_EMIT quoteChanged();
}

void QuoteHolder::setQuotePage(std::optional<qint64> page)
{
    Q_EMIT aboutToChange();
    m_quotePage = page;
    Q_EMIT quotePageChanged();
}

// Goes through the setters, so observers hear of two changes; the entry is reset without a signal.
void QuoteHolder::clear()
{
    setQuote(std::nullopt);
    setQuotePage(std::nullopt);
    m_entry = Entry::ask;
}

} // namespace folivo
