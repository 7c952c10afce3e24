#include "reader/epub/EpubRuntimeStylesheet.h"

#include "reader/layout/ReaderPrefs.h"

namespace folivo {

namespace EpubRuntimeStylesheet {

namespace {

QString builtInFace(const QString &family, const QString &weight, const QString &file)
{
    return QStringLiteral("@font-face{ font-family:\"%1\"; font-weight:%2; font-style:normal; "
                          "font-display:swap; src:url(\"folivo-epub://readium/%3\") "
                          "format(\"truetype\"); }\n")
        .arg(family, weight, file);
}

} // namespace

QString build()
{
    const QString top = QString::number(topReserve);
    const QString bottom = QString::number(defaultBottomReserve);
    const QString paged = QStringLiteral(":root:not([style*=\"readium-scroll-on\"])");
    const QString scroll = QStringLiteral(":root[style*=\"readium-scroll-on\"]");

    QString css;
    css += QStringLiteral(
        "/* Folivo reader runtime. Fonts are declared through the reader's scheme because the "
        "web content process does not see fonts the application registers for itself. */\n");
    css += builtInFace(u"LXGW WenKai"_qs, u"400"_qs, u"LXGWWenKai-Regular.ttf"_qs);
    css += builtInFace(u"LXGW WenKai"_qs, u"700"_qs, u"LXGWWenKai-Bold.ttf"_qs);
    css += builtInFace(u"Literata"_qs, u"400 700"_qs, u"Literata.ttf"_qs);
    css += builtInFace(u"Noto Serif SC"_qs, u"400 700"_qs, u"NotoSerifSC.ttf"_qs);
    css += builtInFace(u"Noto Sans SC"_qs, u"400 700"_qs, u"NotoSansSC.ttf"_qs);
    css += builtInFace(u"Zhuque Fangsong"_qs, u"400 700"_qs, u"ZhuqueFangsong-Regular.ttf"_qs);
    css += builtInFace(u"EB Garamond"_qs, u"400 700"_qs, u"EBGaramond.ttf"_qs);

    css += u"/* Downloadable reader fonts. */\n"_qs;
    css += ReaderPrefs::fontFaceCSS();
    css += u'\n';

    css += u"/* Scroll mode: a centred column of at most the line length. */\n"_qs;
    css += scroll
        + QStringLiteral(
               " body.folivo-reader { max-width: var(--USER__lineLength, 44rem) !important; "
               "margin: 0 "
               "auto; padding: 24px var(--USER__pageMargins, 24px) 80px; overflow-anchor: none; "
               "-webkit-user-select: text; user-select: text; }\n");
    css += QStringLiteral(
        "/* Paged mode: vertical reserves sit on the root, because padding on the multi-column "
        "container applies to every column. */\n");
    css += paged
        + QStringLiteral(" { padding-top: %1px !important; padding-bottom: "
                         "var(--folivo-pad-bottom, %2px) !important; overflow-y: hidden "
                         "!important; overflow-anchor: none !important; }\n")
              .arg(top, bottom);
    css += paged
        + QStringLiteral(
               " body.folivo-reader { padding-left: var(--USER__pageMargins, 34px) !important; "
               "padding-right: var(--USER__pageMargins, 34px) !important; orphans: 1 !important; "
               "widows: "
               "1 !important; -webkit-user-select: text; user-select: text; }\n");
    css += paged + u" body.folivo-reader { max-width: none !important; }\n"_qs;
    css += QStringLiteral(
        "@media (min-width: 600px) { body.folivo-reader .folivo-chapter > "
        "*:not(img):not(svg):not(video) { max-width: min(100%, var(--USER__lineLength, 38em)) "
        "!important; margin-left: auto !important; margin-right: auto !important; } }\n");
    css += u".folivo-chapter { overflow-wrap: break-word; }\n"_qs;
    css += u":root.folivo-dark-page a:link, :root.folivo-dark-page a:link *, "
           u":root.folivo-dark-page "
           "a:visited, :root.folivo-dark-page a:visited * { color: #8ab4f8 !important; }\n"_qs;
    css += u"/* Every chapter after the first starts a new column, so a jump lands on its first page. */\n"_qs;
    css += paged + u" .folivo-chapter + .folivo-chapter { break-before: column; }\n"_qs;
    css += paged + u" .folivo-chapter { display: flow-root; }\n"_qs;
    css += paged + u" #folivo-spread-end { break-before: column; height: 1px; }\n"_qs;
    css += QStringLiteral(
        "/* A right-to-left book's columns run right to left, its next page on the left. */\n");
    css += u":root.folivo-rtl { direction: rtl; }\n"_qs;
    // The page engine marks a vertical book. Its root takes the book's
    // writing mode, so the columns are the book's own; a column is as tall as
    // the page, one per page (two would stack, each half as tall), and the
    // columns follow one another downwards. The top and bottom reserves are
    // then the body's, which every column repeats, and the side margins the
    // root's.
    const QString anyVertical
        = QStringLiteral(":root:is(.folivo-vertical-rl, .folivo-vertical-lr)");
    const QString vertical = anyVertical + u":not([style*=\"readium-scroll-on\"])"_qs;
    css += u":root.folivo-vertical-rl { writing-mode: vertical-rl; }\n"_qs;
    css += u":root.folivo-vertical-lr { writing-mode: vertical-lr; }\n"_qs;
    css += vertical
        + QStringLiteral(" { column-count: 1 !important; column-width: auto !important; "
                         "column-gap: 0 !important; padding: 0 var(--USER__pageMargins, 34px) "
                         "!important; overflow-x: hidden !important; }\n");
    css += vertical
        + QStringLiteral(" body.folivo-reader { width: auto !important; padding: %1px 0 "
                         "var(--folivo-pad-bottom, %2px) !important; }\n")
              .arg(top, bottom);
    css += anyVertical
        + u" body.folivo-reader .folivo-chapter > * { max-width: none !important; }\n"_qs;
    css += scroll
        + QStringLiteral(" { overflow-x: hidden !important; overflow-y: auto !important; "
                         "overflow-anchor: none !important; }\n");
    // A vertical book scrolls the way its lines follow one another, to the
    // side; its column is the line length tall, between the page's top and
    // bottom reserves, and starts and ends as the horizontal column does.
    const QString verticalScroll = anyVertical + u"[style*=\"readium-scroll-on\"]"_qs;
    css += verticalScroll
        + u" { overflow-x: auto !important; overflow-y: hidden !important; }\n"_qs;
    css += verticalScroll
        + QStringLiteral(" body.folivo-reader { max-width: none !important; max-height: "
                         "var(--USER__lineLength, 44rem) !important; margin: auto 0 !important; "
                         "padding: 0 !important; padding-block: 24px 80px !important; "
                         "padding-inline: %1px %2px !important; }\n")
              .arg(top, bottom);
    css += scroll + u" .folivo-chapter { display: flow-root; }\n"_qs;
    css += u".folivo-scroll-slot { display: flow-root; overflow-anchor: none; }\n"_qs;

    css += QStringLiteral(
        "/* Marks of the runtime; !important wins over ReadiumCSS's user background rule. */\n");
    // ReadiumCSS clears the background of every element under a user text
    // colour with a selector of (0,2,1); the tint of a cited passage must
    // outweigh it.
    css += QStringLiteral(
        ":root [data-uid].folivo-anchor-flash { background-color: rgba(90,140,255,0.28) "
        "!important; border-radius: 4px; transition: background-color 1.2s ease; }\n");
    css += u".folivo-search-hit { color: inherit; border-radius: 2px; }\n"_qs;
    css += u":root.folivo-selfsel ::selection { background: transparent !important; }\n"_qs;
    css += QStringLiteral(
        "#folivo-sel-layer { position: fixed; left: 0; top: 0; width: 0; height: 0; "
        "pointer-events: none; z-index: 2147483000; opacity: 0.32; }\n");
    css += QStringLiteral(
        "#folivo-sel-layer > i { position: absolute; display: block; border-radius: 2px; "
        "background-color: #5a8cff !important; }\n");

    css += u"/* Media fit the column and the page between the two reserves. */\n"_qs;
    css += QStringLiteral("img, svg, video { max-width: 100%; max-height: calc(100vh - %1px - "
                          "var(--folivo-pad-bottom, %2px)); object-fit: contain; break-inside: "
                          "avoid; }\n")
               .arg(top, bottom);
    // ReadiumCSS-before holds media to 95vh with !important, and sets the
    // text size as a zoom of the body, which enlarges any height given
    // inside it: the height between the reserves, divided by that zoom.
    css += QStringLiteral(
               ":root[style*=\"--USER__fontSize\"] body img, :root[style*=\"--USER__fontSize\"] "
               "body svg, :root[style*=\"--USER__fontSize\"] body video { max-height: calc((100vh "
               "- %1px - var(--folivo-pad-bottom, %2px)) / var(--USER__fontSize, 1)) !important; "
               "}\n")
               .arg(top, bottom);
    // ReadiumCSS's alignment rule names :has(), which this web engine does
    // not know, so the engine drops the whole rule; the same rule without it.
    css += QStringLiteral(
        ":root[style*=\"--USER__textAlign\"] body, :root[style*=\"--USER__textAlign\"] "
        "p:not(blockquote p, figcaption p, header p, hgroup p), "
        ":root[style*=\"--USER__textAlign\"] "
        "li, :root[style*=\"--USER__textAlign\"] dd { text-align: var(--USER__textAlign) "
        "!important; text-align-last: auto !important; }\n");
    // Ragged text in a right-to-left book keeps its lines flush with their
    // start, on the right.
    const QString ragged = QStringLiteral(":root.folivo-rtl[style*=\"--USER__textAlign: left\"]");
    css += ragged + u" body, "_qs + ragged + u" p, "_qs + ragged + u" li, "_qs + ragged
        + u" dd { text-align: start !important; }\n"_qs;
    return css;
}

} // namespace EpubRuntimeStylesheet

} // namespace folivo
