#pragma once

#include "reader/layout/ReaderFontOption.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace folivo {

class Defaults;
struct Book;

// The reader's preference keys, their defaults, the step tables every layout
// number snaps onto, the rule that tells a Chinese book from others, the
// launch-time migrations and the font catalogue. Reader keys live in the
// standard defaults and are never scoped to the account; nothing is
// registered as a default, each reader binds a key with its default.
namespace ReaderPrefs {

// Keys.
inline const QString fontSizeIndexKey = QStringLiteral("folivo.reader.fontSizeIndex");
inline const QString fontFamilyKey = QStringLiteral("folivo.reader.fontFamily");
inline const QString textAlignKey = QStringLiteral("folivo.reader.textAlign");
inline const QString epubScrollKey = QStringLiteral("folivo.reader.epubScroll");
inline const QString lineHeightKey = QStringLiteral("folivo.reader.lineHeight");
inline const QString pageMarginsKey = QStringLiteral("folivo.reader.pageMargins");
inline const QString letterSpacingKey = QStringLiteral("folivo.reader.letterSpacing");
inline const QString wordSpacingKey = QStringLiteral("folivo.reader.wordSpacing");
inline const QString layoutMigratedV1Key = QStringLiteral("folivo.reader.layoutMigrated_v1");
inline const QString layoutMigratedV2Key = QStringLiteral("folivo.reader.layoutMigrated_v2");
inline const QString fontSizeMigratedV3Key = QStringLiteral("folivo.reader.fontSizeMigrated_v3");
inline const QString fontSizeMigratedV4Key = QStringLiteral("folivo.reader.fontSizeMigrated_v4");
inline const QString pdfPageModeKey = QStringLiteral("folivo.pdf.pageMode");
inline const QString pdfScrollDirectionKey = QStringLiteral("folivo.pdf.scrollDirection");
inline const QString appearanceKey = QStringLiteral("folivo.reader.appearance");
inline const QString discussPanelOpenKey = QStringLiteral("folivo.discussPanelOpen");
inline const QString discussWidthKey = QStringLiteral("folivo.discussWidth");
inline const QString discussFontSizeKey = QStringLiteral("folivo.discuss.fontSize");
inline const QString pdfFitModeKey = QStringLiteral("folivo.pdf.fitMode");
inline const QString pdfIsTwoUpKey = QStringLiteral("folivo.pdf.isTwoUp");
inline const QString pdfDarkKeyPrefix = QStringLiteral("pdfDark-");

// Defaults while a key is absent.
constexpr int defaultFontSizeIndex = 4;
inline const QString defaultTextAlign = QStringLiteral("left");
constexpr bool defaultEpubScroll = false;
constexpr double defaultPageMargins = 24;
constexpr double defaultDiscussWidth = 360;
constexpr double defaultDiscussFontSize = 15;
inline const QString defaultPdfFitMode = QStringLiteral("width");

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

// base + ".zh.v1" for a Chinese book, base + ".en.v1" otherwise.
QString layoutKey(const QString &base, bool chinese);

// Launch routine: layout migration, the two PDF keys, legacy font ids, the
// text-size migration. Runs on the given store (the standard one at launch).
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
