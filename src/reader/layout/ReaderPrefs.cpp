/*
 * Holds the step tables of the reader's text settings, the snapping onto them, the test for
 * Chinese books and the launch-time migrations. Values from the store may be off the steps or out
 * of range, so the lookups clamp or snap before indexing. bootstrap() runs both migrations, each
 * guarded by its own marker in the store, and brings the font and PDF settings to current values.
 */
#include "reader/layout/ReaderPrefs.h"

#include "platform/Defaults.h"
#include "reader/layout/ReaderKeys.h"
#include "service/Book.h"

#include <QMetaType>

#include <cmath>

namespace folivo {

namespace ReaderPrefs {

// The stored setting is an index into this list, so inserting or reordering sizes changes what
// saved indexes mean and calls for a migration.
const QList<double> &fontSizes()
{
    static const QList<double> sizes = { 12, 14, 16, 18, 20, 23.5, 28, 34, 42, 50, 60 };
    return sizes;
}

// The fields are line heights, letter spacings, word spacings and line lengths. The Chinese word
// spacings are empty, which snapToStep() turns into 0.
const ReaderLayoutSteps &layoutSteps(bool chinese)
{
    static const ReaderLayoutSteps zh {
        { 1.2, 1.35, 1.5, 1.65, 1.8 }, { 0, 0.02, 0.04, 0.07, 0.1 }, {}, { 30, 34, 38, 42, 46 }
    };
    static const ReaderLayoutSteps en { { 1.3, 1.4, 1.5, 1.6, 1.75 },
                                        { -0.01, 0, 0.02, 0.05, 0.08 },
                                        { 0, 0.04, 0.08, 0.12, 0.16 },
                                        { 55, 62, 68, 74, 80 } };
    return chinese ? zh : en;
}

const QList<double> &pageMarginSteps()
{
    static const QList<double> steps = { 16, 20, 24, 32, 40 };
    return steps;
}

double fontSizeForIndex(qint64 index)
{
    const auto &sizes = fontSizes();
    // An index outside the list takes the nearest end: -3 gives 12 and 99 gives 60.
    return sizes[std::clamp<qint64>(index, 0, sizes.size() - 1)];
}

// Needs a non-empty list; with an even count it takes the upper of the two middle steps.
double middleStep(const QList<double> &steps) { return steps[steps.size() / 2]; }

int nearestStepIndex(const QList<double> &steps, double value)
{
    const int n = int(steps.size());
    if (n == 0)
        return 0;
    // NaN would fail every comparison below and infinity gives no usable distance, so both take
    // the third step, or the last one in a shorter list. For five steps that is the middle.
    if (!std::isfinite(value))
        return std::min(n, 3) - 1;
    if (n == 1)
        return 0;
    int best = 0;
    for (int i = 1; i < n; ++i) {
        // The strict comparison keeps the earlier step on a tie: a margin of 28 is 4 away from
        // both 24 and 32 and stays at 24.
        if (std::abs(steps[i] - value) < std::abs(steps[best] - value))
            best = i;
    }
    return best;
}

double snapToStep(const QList<double> &steps, double value)
{
    if (steps.isEmpty())
        return 0;
    return steps[nearestStepIndex(steps, value)];
}

// Grows with the line height: 1.5 gives 0.5 * 0.4 + 0.3 = 0.5.
double paragraphSpacing(double lineHeight) { return (lineHeight - 1) * 0.4 + 0.3; }

// A detected language starting with "zh", "cn" or "en" decides at once. Any other or empty
// language leaves it to the title, where one character from U+4E00 to U+9FFF is enough.
bool isChineseBook(const QString &detectedLang, const QString &title)
{
    if (!detectedLang.isEmpty()) {
        const QString lang = detectedLang.toLower();
        if (lang.startsWith(u"zh") || lang.startsWith(u"cn"))
            return true;
        if (lang.startsWith(u"en"))
            return false;
    }
    for (char32_t cp : title.toUcs4()) {
        if (cp >= 0x4E00 && cp <= 0x9FFF)
            return true;
    }
    return false;
}

bool isChineseBook(const Book &book)
{
    return isChineseBook(book.detectedLang.value_or(QString()), book.title);
}

namespace {

// Checks the stored type instead of just converting, since QVariant would also turn text such as
// "24" into a number; other types count as absent.
std::optional<double> storedNumber(const Defaults &store, const QString &key)
{
    const QVariant v = store.value(key);
    switch (v.typeId()) {
    case QMetaType::LongLong:
    case QMetaType::Int:
    case QMetaType::Double:
        return v.toDouble();
    default:
        return std::nullopt;
    }
}

} // namespace

// Fills the per-script keys from the bare ones, snapped to each script's steps: a bare line height
// of 1.6 becomes 1.65 for Chinese and stays 1.6 for English.
void migrateLayoutIfNeeded(Defaults &store)
{
    if (store.get(ReaderKeys::layoutMigratedV2))
        return;
    for (const bool chinese : { true, false }) {
        const ReaderLayoutSteps &steps = layoutSteps(chinese);
        const struct
        {
            const DefaultsKey<double> &base;
            const QList<double> &steps;
            double fallback;
        } entries[] = {
            { ReaderKeys::lineHeight, steps.lineHeights, middleStep(steps.lineHeights) },
            { ReaderKeys::pageMargins, pageMarginSteps(), ReaderKeys::pageMargins.defaultValue },
            { ReaderKeys::letterSpacing, steps.letterSpacings, 0 },
            { ReaderKeys::wordSpacing, steps.wordSpacings, 0 },
        };
        for (const auto &e : entries) {
            const DefaultsKey<double> key = ReaderKeys::perScript(e.base, chinese);
            // A value already kept for the script wins over the bare key, so a repeated run
            // overwrites nothing.
            if (store.contains(key))
                continue;
            const double value = storedNumber(store, e.base.name).value_or(e.fallback);
            store.set(key, snapToStep(e.steps, value));
        }
    }
    // The markers are set last, so a run that stops early is repeated at the next call.
    store.set(ReaderKeys::layoutMigratedV1, true);
    store.set(ReaderKeys::layoutMigratedV2, true);
}

// Carries a saved index over to the current table by size, not by position, so the text stays
// about as large as it was.
void migrateFontSizeIfNeeded(Defaults &store)
{
    if (store.get(ReaderKeys::fontSizeMigratedV4))
        return;
    const QVariant stored = store.value(ReaderKeys::fontSizeIndex.name);
    std::optional<qint64> index;
    if (stored.typeId() == QMetaType::LongLong || stored.typeId() == QMetaType::Int) {
        index = stored.toLongLong();
    } else if (stored.typeId() == QMetaType::Double) {
        const double d = stored.toDouble();
        // A whole number stored as a double is accepted as an index; a fraction such as 2.5 is
        // ignored.
        if (std::isfinite(d) && d == std::trunc(d))
            index = qint64(d);
    }
    if (index) {
        static const QList<double> previous = { 18, 20.5, 23.5, 27, 31, 36, 42 };
        static const QList<double> first = { 17, 18.5, 20, 22, 24, 26, 28, 32, 36, 40, 44, 48 };
        // The V3 marker tells which table the index belongs to. Index 4 means 31 with the marker,
        // which ties between 28 and 34 and becomes index 6 (28); without it, 24 becomes index 5
        // (23.5).
        const QList<double> &table = store.get(ReaderKeys::fontSizeMigratedV3) ? previous : first;
        const double size = table[std::clamp<qint64>(*index, 0, table.size() - 1)];
        store.set(ReaderKeys::fontSizeIndex, qint64(nearestStepIndex(fontSizes(), size)));
    }
    store.set(ReaderKeys::fontSizeMigratedV3, true);
    store.set(ReaderKeys::fontSizeMigratedV4, true);
}

void bootstrap(Defaults &store)
{
    migrateLayoutIfNeeded(store);
    // Both PDF settings are overwritten on each call, whatever was stored before.
    store.set(ReaderKeys::pdfPageMode, pageModeCurl);
    store.set(ReaderKeys::pdfScrollDirection, scrollDirectionHorizontal);
    const QVariant family = store.value(ReaderKeys::fontFamily.name);
    if (family.typeId() == QMetaType::QString) {
        const QString v = family.toString();
        // An empty family selects the default font, which is how "kai" is now expressed.
        if (v == u"kai")
            store.set(ReaderKeys::fontFamily, QString());
        else if (v == u"song")
            store.set(ReaderKeys::fontFamily, notoSerifFontCSS);
        else if (v == u"hei")
            store.set(ReaderKeys::fontFamily, notoSansFontCSS);
    }
    migrateFontSizeIfNeeded(store);
}

} // namespace ReaderPrefs

} // namespace folivo
