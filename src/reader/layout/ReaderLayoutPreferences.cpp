/*
 * Reads and writes the layout values per script and turns them into a layout the reader can apply.
 * Construction migrates the store first, so later reads find the per-script keys filled. Getters
 * and setters pass through read() and write(), which pick the key for the script, and
 * resolvedLayout() snaps what the getters return onto the allowed steps.
 */
#include "reader/layout/ReaderLayoutPreferences.h"

#include "platform/Defaults.h"
#include "reader/layout/ReaderKeys.h"
#include "reader/layout/ReaderPrefs.h"

namespace folivo {

ReaderLayoutPreferences::ReaderLayoutPreferences(Defaults &store)
    : m_store(store)
{
    ReaderPrefs::migrateLayoutIfNeeded(m_store);
}

// Swaps in the caller's fallback because the default of the base key is shared by both scripts,
// while some defaults, such as line height, are chosen per script.
double ReaderLayoutPreferences::read(const DefaultsKey<double> &base, bool chinese,
                                     double fallback) const
{
    DefaultsKey<double> key = ReaderKeys::perScript(base, chinese);
    key.defaultValue = fallback;
    return m_store.get(key);
}

// Stores the value as given; a number between two steps is kept and only snapped in
// resolvedLayout().
void ReaderLayoutPreferences::write(const DefaultsKey<double> &base, bool chinese, double value)
{
    m_store.set(ReaderKeys::perScript(base, chinese), value);
}

double ReaderLayoutPreferences::chineseLineHeight() const
{
    // The middle of the five Chinese line heights, 1.5.
    return read(ReaderKeys::lineHeight, true,
                ReaderPrefs::middleStep(ReaderPrefs::layoutSteps(true).lineHeights));
}
double ReaderLayoutPreferences::englishLineHeight() const
{
    return read(ReaderKeys::lineHeight, false, 1.5);
}
double ReaderLayoutPreferences::chineseMargins() const
{
    return read(ReaderKeys::pageMargins, true, ReaderKeys::pageMargins.defaultValue);
}
double ReaderLayoutPreferences::englishMargins() const
{
    return read(ReaderKeys::pageMargins, false, ReaderKeys::pageMargins.defaultValue);
}
double ReaderLayoutPreferences::chineseLetters() const
{
    return read(ReaderKeys::letterSpacing, true, 0);
}
double ReaderLayoutPreferences::englishLetters() const
{
    return read(ReaderKeys::letterSpacing, false, 0);
}
double ReaderLayoutPreferences::englishWords() const
{
    return read(ReaderKeys::wordSpacing, false, 0);
}

void ReaderLayoutPreferences::setChineseMargins(double v)
{
    write(ReaderKeys::pageMargins, true, v);
}
void ReaderLayoutPreferences::setEnglishMargins(double v)
{
    write(ReaderKeys::pageMargins, false, v);
}
void ReaderLayoutPreferences::setChineseLetters(double v)
{
    write(ReaderKeys::letterSpacing, true, v);
}
void ReaderLayoutPreferences::setEnglishWords(double v)
{
    write(ReaderKeys::wordSpacing, false, v);
}
ReaderLayoutPreferences::ResolvedLayout ReaderLayoutPreferences::resolvedLayout(bool chinese) const
{
    const ReaderPrefs::ReaderLayoutSteps &steps = ReaderPrefs::layoutSteps(chinese);
    const auto &margins = ReaderPrefs::pageMarginSteps();
    // The margin is resolved to an index, not just a value, because the same index selects the
    // line length below. The margin steps and each script's lineLengths must therefore keep the
    // same number of entries.
    const int mi
        = ReaderPrefs::nearestStepIndex(margins, chinese ? chineseMargins() : englishMargins());
    ResolvedLayout r;
    r.pageMargins = margins[mi];
    r.lineHeight = ReaderPrefs::snapToStep(steps.lineHeights,
                                           chinese ? chineseLineHeight() : englishLineHeight());
    r.letterSpacing = ReaderPrefs::snapToStep(steps.letterSpacings,
                                              chinese ? chineseLetters() : englishLetters());
    // Chinese has no word spacing steps, so the value is fixed at 0 without reading the store.
    r.wordSpacing = chinese ? 0 : ReaderPrefs::snapToStep(steps.wordSpacings, englishWords());
    // English lengths are halved. With a margin of 24 the index is 2, which gives 38 for Chinese
    // and 68 * 0.5 = 34 for English.
    r.lineLength = steps.lineLengths[mi] * (chinese ? 1.0 : 0.5);
    return r;
}

} // namespace folivo
