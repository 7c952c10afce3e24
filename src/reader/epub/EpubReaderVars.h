#pragma once

#include "reader/layout/ReaderAppearance.h"
#include "reader/layout/ReaderLayoutPreferences.h"

#include <QList>
#include <QPair>
#include <QString>

#include <optional>

namespace folivo {

// The reader settings at one moment, as the web view computes them from its
// preferences on every update.
struct ReaderVarsState
{
    ReaderAppearance appearance;
    double fontMultiplier = 1; // the font-size table entry in pixels, / 16
    QString fontFamily; // the stored preference, as stored
    double lineHeight = 1.5;
    double pageMargins = 24;
    double lineLengthEm = 0;
    double letterSpacing = 0;
    double wordSpacing = 0;
    QString textAlign = QStringLiteral("left");
    bool isChinese = false;
    bool isPaged = true;

    // From the stored preferences: the font-size index (clamped to the
    // table), the family, the layout resolved for the book's language, the
    // alignment and the scroll switch.
    static ReaderVarsState make(ReaderAppearance appearance, qint64 fontSizeIndex,
                                const QString &fontFamily,
                                const ReaderLayoutPreferences::ResolvedLayout &layout,
                                const QString &textAlign, bool isChinese, bool epubScroll);

    friend bool operator==(const ReaderVarsState &, const ReaderVarsState &) = default;
};

// The same settings as the texts the page receives.
struct UserVars
{
    ReaderAppearance appearance;
    QString view;
    QString bg;
    QString fg;
    QString font;
    QString fontFamily; // empty: the book's own fonts
    QString lineHeight;
    QString pageMargins;
    QString lineLength;
    QString spreadLineLength;
    QString paraSpacing;
    QString letterSpacing;
    QString wordSpacing; // empty for a Chinese book
    QString textAlign;

    static UserVars from(const ReaderVarsState &state);

    // The texts joined by "|" (the appearance itself is not part of it; its
    // colours are). Equal signatures need no new call into the page.
    QString signature() const;

    // The thirteen reader variables in the order the page receives them;
    // the family, letter and word spacing are null when empty.
    QList<QPair<QString, std::optional<QString>>> entries() const;

    // The declarations written into the document's root element before the
    // first layout ("name: value; ...;").
    QString rootStyle() const;

    friend bool operator==(const UserVars &, const UserVars &) = default;
};

namespace EpubReaderVars {

// The CSS family list of a stored font value: "__original__" gives "" (the
// book's own fonts), "" and "kai" the default family for the book's
// language, "song" and "hei" the Noto families, anything else as it is.
QString fontFamilyCSS(const QString &stored, bool isChinese);

// The reader document with its root tag carrying `vars`, so that the first
// layout already uses them. Only the root tags the builder writes are
// replaced; a document with another root tag is returned unchanged.
QString injectInitialVars(const QString &readerHtml, const UserVars &vars);

} // namespace EpubReaderVars

} // namespace folivo
