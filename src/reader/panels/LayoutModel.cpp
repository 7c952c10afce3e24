/*
 * Holds the state behind the layout panel: the current page in memory, and the preferences in the
 * store, read afresh on each call. Changes to reader keys come back as preferencesChanged, whoever
 * made them, while setPage reports page changes separately.
 */
#include "reader/panels/LayoutModel.h"

#include "platform/Defaults.h"
#include "reader/layout/ReaderKeys.h"
#include "reader/layout/ReaderPrefs.h"

#include <QCoreApplication>

namespace folivo {

LayoutModel::LayoutModel(Defaults &store, std::optional<Book> book,
                         PanelBinding<qint64> fontSizeIndex, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_book(std::move(book))
    , m_fontSizeIndex(std::move(fontSizeIndex))
{
    // The signal covers the whole store, so keys outside the reader's prefix are dropped here.
    connect(&m_store, &Defaults::changed, this, [this](const QString &key) {
        if (key.startsWith(u"folivo.reader."))
            Q_EMIT preferencesChanged();
    });
}

void LayoutModel::prepare()
{
    ReaderPrefs::migrateFontSizeIfNeeded(m_store);
    ReaderPrefs::migrateLayoutIfNeeded(m_store);
}

void LayoutModel::setPage(Page page)
{
    if (page == m_page)
        return;
    // Stored before the signal, so a slot that calls height() gets the new page's height.
    m_page = page;
    Q_EMIT pageChanged(page);
}

int LayoutModel::heightFor(Page page, const std::optional<Book> &book)
{
    switch (page) {
    case Page::main:
        return showsReadingMode(book) ? 384 : 298;
    case Page::font:
        return 404;
    case Page::more:
        // The same language rule as in CustomThemeModel, whose scrollHeight is 62 less in both
        // cases.
        return !book || ReaderPrefs::isChineseBook(*book) ? 354 : 416;
    }
    return 298;
}

bool LayoutModel::showsReadingMode(const std::optional<Book> &book)
{
    if (!book)
        return false;
    // Lower-cased first, so "EPUB" matches too.
    const QString format = book->format.toLower();
    return format == u"epub" || format == u"mobi" || format == u"azw" || format == u"azw3";
}

bool LayoutModel::epubScroll() const { return m_store.get(ReaderKeys::epubScroll); }

void LayoutModel::setEpubScroll(bool scroll) { m_store.set(ReaderKeys::epubScroll, scroll); }

ReaderAppearance LayoutModel::selectedAppearance(ColorScheme scheme) const
{
    return ReaderAppearanceSetting(m_store).resolvedAppearance(scheme);
}

void LayoutModel::chooseAppearance(ReaderAppearance appearance)
{
    ReaderAppearanceSetting(m_store).set(appearance);
}

QString LayoutModel::fontName() const
{
    const bool chinese = !m_book || ReaderPrefs::isChineseBook(*m_book);
    const QString raw = m_store.get(ReaderKeys::fontFamily);
    // An empty value or the legacy id "kai" means the default font for Chinese, and having no book
    // counts as Chinese.
    if (chinese && (raw.isEmpty() || raw == u"kai"))
        return QCoreApplication::translate("ReaderPrefs", "LXGW WenKai");
    return ReaderPrefs::fontDisplayName(raw, chinese);
}

} // namespace folivo
