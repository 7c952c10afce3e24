#pragma once

#include "platform/DefaultsKey.h"

namespace folivo::ReaderKeys {

// The reader's preferences: plain keys of the device, never scoped to the
// account. The defaults are those each reader binds the key with.

// Text size, as an index into ReaderPrefs::fontSizes().
inline const DefaultsKey<qint64> fontSizeIndex { QStringLiteral("folivo.reader.fontSizeIndex"), 4 };
// The chosen font's CSS family list, ReaderPrefs::originalFontValue, or "".
inline const DefaultsKey<QString> fontFamily { QStringLiteral("folivo.reader.fontFamily") };
inline const DefaultsKey<QString> textAlign { QStringLiteral("folivo.reader.textAlign"),
                                              QStringLiteral("left") };
inline const DefaultsKey<bool> epubScroll { QStringLiteral("folivo.reader.epubScroll"), false };
// The reading appearance's raw value; "" follows the system.
inline const DefaultsKey<QString> appearance { QStringLiteral("folivo.reader.appearance") };

// Layout numbers. The values in use are kept per script (perScript()); the
// bare keys hold what versions before the split stored, read once by the
// layout migration.
inline const DefaultsKey<double> lineHeight { QStringLiteral("folivo.reader.lineHeight") };
inline const DefaultsKey<double> pageMargins { QStringLiteral("folivo.reader.pageMargins"), 24 };
inline const DefaultsKey<double> letterSpacing { QStringLiteral("folivo.reader.letterSpacing"), 0 };
inline const DefaultsKey<double> wordSpacing { QStringLiteral("folivo.reader.wordSpacing"), 0 };
// `base` for Chinese books (name + ".zh.v1") or for the others (+ ".en.v1").
inline DefaultsKey<double> perScript(const DefaultsKey<double> &base, bool chinese)
{
    return { base.name + (chinese ? QStringLiteral(".zh.v1") : QStringLiteral(".en.v1")),
             base.defaultValue, base.scope };
}

// Markers of the launch-time migrations.
inline const DefaultsKey<bool> layoutMigratedV1 { QStringLiteral(
    "folivo.reader.layoutMigrated_v1") };
inline const DefaultsKey<bool> layoutMigratedV2 { QStringLiteral(
    "folivo.reader.layoutMigrated_v2") };
inline const DefaultsKey<bool> fontSizeMigratedV3 { QStringLiteral(
    "folivo.reader.fontSizeMigrated_v3") };
inline const DefaultsKey<bool> fontSizeMigratedV4 { QStringLiteral(
    "folivo.reader.fontSizeMigrated_v4") };

// PDF reader.
inline const DefaultsKey<QString> pdfPageMode { QStringLiteral("folivo.pdf.pageMode"),
                                                QStringLiteral("curl") };
inline const DefaultsKey<QString> pdfScrollDirection { QStringLiteral("folivo.pdf.scrollDirection"),
                                                       QStringLiteral("horizontal") };
inline const DefaultsKey<QString> pdfFitMode { QStringLiteral("folivo.pdf.fitMode"),
                                               QStringLiteral("width") };
inline const DefaultsKey<bool> pdfIsTwoUp { QStringLiteral("folivo.pdf.isTwoUp"), false };
// Per book: the dark rendering of a PDF ("pdfDark-" + book id).
inline const DefaultsKeyFamily<bool> pdfDark { QStringLiteral("pdfDark-"), {}, false };

// The discussion column beside the reader.
inline const DefaultsKey<bool> discussPanelOpen { QStringLiteral("folivo.discussPanelOpen"), true };
inline const DefaultsKey<double> discussWidth { QStringLiteral("folivo.discussWidth"), 360 };
inline const DefaultsKey<double> discussFontSize { QStringLiteral("folivo.discuss.fontSize"), 15 };

} // namespace folivo::ReaderKeys
