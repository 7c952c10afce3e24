#pragma once

#include "reader/layout/ReaderFontOption.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace folivo {

class Defaults;
struct Book;

// The step tables every layout number snaps onto, the rule that tells a
// Chinese book from others, the launch-time migrations of the reader's keys
// (ReaderKeys) and the font catalogue.
namespace ReaderPrefs {

// Values of the font family key.
inline const QString originalFontValue = QStringLiteral("__original__");
inline const QString defaultChineseFontCSS = QStringLiteral("\"LXGW WenKai\", \"Literata\", serif");
inline const QString defaultEnglishFontCSS = QStringLiteral("\"Literata\", serif");
inline const QString notoSerifFontCSS = QStringLiteral("\"Noto Serif SC\", serif");
inline const QString notoSansFontCSS = QStringLiteral("\"Noto Sans SC\", sans-serif");

// Legacy font ids of older versions.
enum class ReaderFontFamily { Kai, Song, Hei };
// The only PDF page-turn mode.
enum class ReaderPageMode { Curl };
inline const QString pageModeCurl = QStringLiteral("curl");
inline const QString scrollDirectionHorizontal = QStringLiteral("horizontal");

// Step tables.
struct ReaderLayoutSteps
{
    QList<double> lineHeights;
    QList<double> letterSpacings;
    QList<double> wordSpacings;
    QList<double> lineLengths;
};

const QList<double> &fontSizes();
const ReaderLayoutSteps &layoutSteps(bool chinese);
const QList<double> &pageMarginSteps();
// The text size of a stored index, clamped into 0...10.
double fontSizeForIndex(qint64 index);
// The entry at n/2; the list must not be empty.
double middleStep(const QList<double> &steps);
int nearestStepIndex(const QList<double> &steps, double value);
double snapToStep(const QList<double> &steps, double value);
double paragraphSpacing(double lineHeight);
constexpr double spreadLineLengthFactor = 0.65;

bool isChineseBook(const Book &book);
bool isChineseBook(const QString &detectedLang, const QString &title);

// Launch routine: layout migration, the two PDF keys, legacy font ids, the
// text-size migration. Runs on the given store (the application's at launch).
void bootstrap(Defaults &store);
void migrateLayoutIfNeeded(Defaults &store);
void migrateFontSizeIfNeeded(Defaults &store);

// Font catalogue.
const QList<ReaderFontOption> &chineseFonts();
const QList<ReaderFontOption> &englishFonts();
QList<ReaderFontOption> downloadableFonts();
inline const QStringList fontFaceExcludedIds
    = { QStringLiteral("noto_sans"), QStringLiteral("zhuque_fangsong") };
QString fontDisplayName(const QString &storedValue, bool chinese);
// One @font-face rule per downloadable font not declared by the runtime
// style sheet itself, joined by a line feed and four spaces.
QString fontFaceCSS();
// Base address of the font download endpoint (a build setting ending in "fonts/").
QString fontDownloadBase();

} // namespace ReaderPrefs

} // namespace folivo
