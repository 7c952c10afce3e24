/*
 * Reads and writes one book's spacing, margin and justification settings and restores their
 * defaults. The constructor migrates old values, settles the language, then builds sliders whose
 * bindings go through perLanguage and setPerLanguage, so a slider's value is read from and written
 * to the store under the key for that language. isAtDefaults and resetToDefaults cover the same
 * seven values and must change together.
 */
#include "reader/panels/CustomThemeModel.h"

#include "platform/Defaults.h"
#include "reader/layout/ReaderKeys.h"
#include "reader/layout/ReaderPrefs.h"
#include "service/Book.h"

#include <QCoreApplication>

namespace folivo {

namespace {

QString themeText(const char *key) { return QCoreApplication::translate("CustomThemePanel", key); }

} // namespace

CustomThemeModel::CustomThemeModel(const std::optional<Book> &book, Defaults &standard,
                                   Defaults &store)
    : m_standard(standard)
    , m_store(store)
{
    // Older versions' values reach the per-language keys before they are read.
    ReaderPrefs::migrateLayoutIfNeeded(m_store);
    // Settled before the sliders are built, because middleLineHeight and the bindings read it.
    // Having no book counts as Chinese, so that page has three sliders and no word spacing.
    m_chinese = !book || ReaderPrefs::isChineseBook(*book);
    const auto &steps = ReaderPrefs::layoutSteps(m_chinese);
    const auto &englishSteps = ReaderPrefs::layoutSteps(false);
    using Kind = ReaderStepSliderModel::Kind;
    // The key is captured by value because the lambdas outlive this call; they also capture
    // `this`, so the model must stay at one address.
    const auto bind = [this](const DefaultsKey<double> &base) {
        return PanelBinding<double> { [this, base] { return perLanguage(base); },
                                      [this, base](const double &v) { setPerLanguage(base, v); } };
    };
    m_sliders.append({ themeText(QT_TRANSLATE_NOOP("CustomThemePanel", "Line Spacing")),
                       bind(ReaderKeys::lineHeight), steps.lineHeights, middleLineHeight(),
                       Kind::lines });
    m_sliders.append({ themeText(QT_TRANSLATE_NOOP("CustomThemePanel", "Character Spacing")),
                       bind(ReaderKeys::letterSpacing), steps.letterSpacings, 0,
                       Kind::characters });
    if (book && !m_chinese)
        m_sliders.append({ themeText(QT_TRANSLATE_NOOP("CustomThemePanel", "Word Spacing")),
                           bind(ReaderKeys::wordSpacing), englishSteps.wordSpacings, 0,
                           Kind::words });
    m_sliders.append({ themeText(QT_TRANSLATE_NOOP("CustomThemePanel", "Margins")),
                       bind(ReaderKeys::pageMargins), ReaderPrefs::pageMarginSteps(),
                       defaultMargins, Kind::margins });
}

double CustomThemeModel::middleLineHeight() const
{
    return ReaderPrefs::middleStep(ReaderPrefs::layoutSteps(m_chinese).lineHeights);
}

double CustomThemeModel::perLanguage(const DefaultsKey<double> &base) const
{
    DefaultsKey<double> key = ReaderKeys::perScript(base, m_chinese);
    // An unset line height reads as the middle step of the language's own table instead of the
    // key's declared default; with seven steps that is index 3.
    if (base.name == ReaderKeys::lineHeight.name)
        key.defaultValue = middleLineHeight();
    return m_store.get(key);
}

void CustomThemeModel::setPerLanguage(const DefaultsKey<double> &base, double value)
{
    m_store.set(ReaderKeys::perScript(base, m_chinese), value);
}

bool CustomThemeModel::justify() const
{
    // Any stored alignment other than "justify" reads as off, and setJustify(false) replaces it
    // with "left".
    return m_standard.get(ReaderKeys::textAlign) == u"justify";
}

void CustomThemeModel::setJustify(bool on)
{
    m_standard.set(ReaderKeys::textAlign, on ? u"justify"_qs : u"left"_qs);
}

// Word spacing counts even for a Chinese book, which has no slider for it, so a stored nonzero
// value there keeps Reset enabled.
bool CustomThemeModel::isAtDefaults() const
{
    return m_standard.get(ReaderKeys::fontFamily).isEmpty()
        && m_standard.get(ReaderKeys::fontSizeIndex) == defaultFontSizeIndex
        && perLanguage(ReaderKeys::lineHeight) == middleLineHeight()
        && perLanguage(ReaderKeys::pageMargins) == defaultMargins
        && perLanguage(ReaderKeys::letterSpacing) == 0 && perLanguage(ReaderKeys::wordSpacing) == 0
        && m_standard.get(ReaderKeys::textAlign) == u"left";
}

void CustomThemeModel::resetToDefaults()
{
    m_standard.set(ReaderKeys::fontFamily, QString());
    m_standard.set(ReaderKeys::fontSizeIndex, defaultFontSizeIndex);
    setPerLanguage(ReaderKeys::lineHeight, middleLineHeight());
    setPerLanguage(ReaderKeys::pageMargins, defaultMargins);
    setPerLanguage(ReaderKeys::letterSpacing, 0);
    setPerLanguage(ReaderKeys::wordSpacing, 0);
    m_standard.set(ReaderKeys::textAlign, u"left"_qs);
}

} // namespace folivo
