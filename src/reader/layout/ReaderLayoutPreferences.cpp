#include "reader/layout/ReaderLayoutPreferences.h"

#include "platform/Defaults.h"
#include "reader/layout/ReaderPrefs.h"

namespace folivo {

ReaderLayoutPreferences::ReaderLayoutPreferences(Defaults &store)
    : m_store(store)
{
    ReaderPrefs::migrateLayoutIfNeeded(m_store);
}

double ReaderLayoutPreferences::read(const QString &base, bool chinese, double fallback) const
{
    return m_store.real(ReaderPrefs::layoutKey(base, chinese), fallback);
}

void ReaderLayoutPreferences::write(const QString &base, bool chinese, double value)
{
    m_store.setValue(ReaderPrefs::layoutKey(base, chinese), value);
}

double ReaderLayoutPreferences::chineseLineHeight() const
{
    return read(ReaderPrefs::lineHeightKey, true,
                ReaderPrefs::middleStep(ReaderPrefs::layoutSteps(true).lineHeights));
}
double ReaderLayoutPreferences::englishLineHeight() const
{
    return read(ReaderPrefs::lineHeightKey, false, 1.5);
}
double ReaderLayoutPreferences::chineseMargins() const
{
    return read(ReaderPrefs::pageMarginsKey, true, ReaderPrefs::defaultPageMargins);
}
double ReaderLayoutPreferences::englishMargins() const
{
    return read(ReaderPrefs::pageMarginsKey, false, ReaderPrefs::defaultPageMargins);
}
double ReaderLayoutPreferences::chineseLetters() const
{
    return read(ReaderPrefs::letterSpacingKey, true, 0);
}
double ReaderLayoutPreferences::englishLetters() const
{
    return read(ReaderPrefs::letterSpacingKey, false, 0);
}
double ReaderLayoutPreferences::englishWords() const
{
    return read(ReaderPrefs::wordSpacingKey, false, 0);
}

void ReaderLayoutPreferences::setChineseLineHeight(double v)
{
    write(ReaderPrefs::lineHeightKey, true, v);
}
void ReaderLayoutPreferences::setEnglishLineHeight(double v)
{
    write(ReaderPrefs::lineHeightKey, false, v);
}
void ReaderLayoutPreferences::setChineseMargins(double v)
{
    write(ReaderPrefs::pageMarginsKey, true, v);
}
void ReaderLayoutPreferences::setEnglishMargins(double v)
{
    write(ReaderPrefs::pageMarginsKey, false, v);
}
void ReaderLayoutPreferences::setChineseLetters(double v)
{
    write(ReaderPrefs::letterSpacingKey, true, v);
}
void ReaderLayoutPreferences::setEnglishLetters(double v)
{
    write(ReaderPrefs::letterSpacingKey, false, v);
}
void ReaderLayoutPreferences::setEnglishWords(double v)
{
    write(ReaderPrefs::wordSpacingKey, false, v);
}

ReaderLayoutPreferences::ResolvedLayout ReaderLayoutPreferences::resolvedLayout(bool chinese) const
{
    const ReaderPrefs::ReaderLayoutSteps &steps = ReaderPrefs::layoutSteps(chinese);
    const auto &margins = ReaderPrefs::pageMarginSteps();
    const int mi
        = ReaderPrefs::nearestStepIndex(margins, chinese ? chineseMargins() : englishMargins());
    ResolvedLayout r;
    r.pageMargins = margins[mi];
    r.lineHeight = ReaderPrefs::snapToStep(steps.lineHeights,
                                           chinese ? chineseLineHeight() : englishLineHeight());
    r.letterSpacing = ReaderPrefs::snapToStep(steps.letterSpacings,
                                              chinese ? chineseLetters() : englishLetters());
    r.wordSpacing = chinese ? 0 : ReaderPrefs::snapToStep(steps.wordSpacings, englishWords());
    r.lineLength = steps.lineLengths[mi] * (chinese ? 1.0 : 0.5);
    return r;
}

} // namespace folivo
