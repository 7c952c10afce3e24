#pragma once

#include "discuss/engine/DiscussRequest.h"

#include <QObject>

#include <optional>

namespace folivo {

// Carries one passage chosen in a reader over to the discussion panel, where
// it waits above the composer until the next question takes it or the user
// dismisses it. One per open book, shared by the readers, the panel and the
// discussion view model; main thread only, not persisted.
class QuoteHolder : public QObject
{
    Q_OBJECT

public:
    // How the passage is meant to enter the discussion.
    enum class Entry { ask, newChat, addToChat };
    Q_ENUM(Entry)

    explicit QuoteHolder(std::optional<DiscussSelection> quote = std::nullopt,
                         std::optional<qint64> quotePage = std::nullopt, QObject *parent = nullptr);

    Entry entry() const { return m_entry; }
    void setEntry(Entry entry) { m_entry = entry; }

    const std::optional<DiscussSelection> &quote() const { return m_quote; }
    void setQuote(std::optional<DiscussSelection> quote);
    // The PDF page of the waiting passage; none for reflowed books.
    std::optional<qint64> quotePage() const { return m_quotePage; }
    void setQuotePage(std::optional<qint64> page);

    // Empties the holder: no passage, no page, entry back to `ask`.
    void clear();

Q_SIGNALS:
    // Before each write of a published field (observers redraw).
    void aboutToChange();
    void quoteChanged();
    void quotePageChanged();

private:
    Entry m_entry = Entry::ask;
    std::optional<DiscussSelection> m_quote;
    std::optional<qint64> m_quotePage;
};

} // namespace folivo
