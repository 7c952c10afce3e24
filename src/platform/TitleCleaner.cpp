/*
 * Picks a display title from a file name and metadata, and filters out authors that say nothing.
 * The file name is tested as a placeholder, stripped of extension, tags and copy marks, then
 * tested again; the metadata title is used only when that leaves nothing. The author takes a
 * separate path with its own reject rules. All patterns go through one helper that fetches them
 * from RegexCache as case-insensitive expressions.
 */
#include "platform/TitleCleaner.h"

#include "platform/RegexCache.h"
#include "platform/TextCount.h"

#include <QCoreApplication>
#include <QStringList>

namespace folivo {

namespace TitleCleaner {

namespace {

QRegularExpression ci(const QString &pattern)
{
    return RegexCache::get(pattern, QRegularExpression::CaseInsensitiveOption);
}

bool matches(const QString &text, const QString &pattern)
{
    return ci(pattern).match(text).hasMatch();
}

// Takes one suffix of up to five letters or digits after the last dot: "a.tar.gz" becomes "a.tar",
// and "notes.final" loses ".final" as well.
const QString &extensionPattern()
{
    static const QString p = QStringLiteral("\\.[A-Za-z0-9]{1,5}$");
    return p;
}

// Anchored at both ends, so "Scan 12" is a placeholder while "Scan 12 results" is kept.
const QStringList &placeholderTitlePatterns()
{
    static const QStringList patterns {
        QStringLiteral("^(document|untitled|未命名|新建|无标题)\\s*\\d*$"),
        QStringLiteral("^scan[\\s_-]?\\d+$"),
        QStringLiteral("^(img|image|doc|file|new)[\\s_-]?\\d*$"),
        QStringLiteral("^\\d+$"),
        QStringLiteral("^[0-9a-f]{8}-?[0-9a-f]{4}-?[0-9a-f]{4}-?[0-9a-f]{4}-?[0-9a-f]{12}$"),
        QStringLiteral("^[0-9a-f]{16,}$"),
    };
    return patterns;
}

// The e-book download site whose tag file names often carry: "z-lib",
// "zlib", "z-library", "zlibrary", with an optional top-level domain.
const QString &downloadSiteTag()
{
    static const QString p = QStringLiteral("z-?lib(?:rary)?(?:\\.(?:org|se|is|io|gs))?");
    return p;
}

// Applied in this order, and the order matters. In "报告 - 副本 (2)" the copy mark is not at the end
// until the number has been removed, so the last pattern looks for it once more.
const QStringList &fileNamePatterns()
{
    static const QStringList patterns {
        QStringLiteral("\\(\\s*") + downloadSiteTag() + QStringLiteral("\\s*\\)"),
        QStringLiteral("\\[\\s*") + downloadSiteTag() + QStringLiteral("\\s*\\]"),
        QStringLiteral("_djvu\\b"),
        QStringLiteral("\\s*[-–—]\\s*(?:副本|copy)\\s*$"),
        QStringLiteral("\\s*\\(\\s*\\d+\\s*\\)\\s*$"),
        QStringLiteral("\\s*-\\s*副本\\s*$"),
    };
    return patterns;
}

// Compared with the lower-cased author, so entries must be written in lower case.
const QStringList &placeholderAuthors()
{
    static const QStringList authors {
        QStringLiteral("unknown"),  QStringLiteral("unknown author"), QStringLiteral("未知"),
        QStringLiteral("未知作者"), QStringLiteral("administrator"),  QStringLiteral("admin"),
        QStringLiteral("root"),
    };
    return authors;
}

QString collapseSpaces(const QString &text)
{
    QString out = text;
    out.replace(ci(QStringLiteral("\\s+")), QStringLiteral(" "));
    return out.trimmed();
}

QString removeExtension(const QString &name)
{
    QString out = name;
    out.remove(ci(extensionPattern()));
    return out;
}

} // namespace

QString untitledDocument()
{
    // Translated on every call, so the text follows the translator installed at that time.
    return QCoreApplication::translate("TitleCleaner", "Untitled Document");
}

bool isPlaceholderTitle(const QString &text)
{
    const QString trimmed = text.trimmed();
    // Also covers empty text and a single character, however many code points it is made of.
    if (TextCount::graphemes(trimmed) < 2)
        return true;
    for (const QString &pattern : placeholderTitlePatterns()) {
        if (matches(trimmed, pattern))
            return true;
    }
    return false;
}

QString normalizeFileName(const QString &fileName)
{
    QString out = removeExtension(fileName);
    // Runs before underscores and hyphens are blanked, since the patterns need them. "My_Book-2
    // (z-lib.org) (1).pdf" loses the extension, the tag and the number, and ends as "My Book 2".
    for (const QString &pattern : fileNamePatterns())
        out.replace(ci(pattern), QStringLiteral(" "));
    out.replace(ci(QStringLiteral("[_]+")), QStringLiteral(" "));
    out.replace(QLatin1Char('-'), QLatin1Char(' '));
    out.replace(ci(QStringLiteral("\\s+")), QStringLiteral(" "));
    return out.trimmed();
}

bool isJunkMetadataTitle(const QString &title, const std::optional<QString> &producer)
{
    const QString t = title.trimmed();
    if (t.isEmpty())
        return true;
    if (matches(t, QStringLiteral("^microsoft\\s+(word|powerpoint|excel)\\s*-")))
        return true;
    // Rejects any title that begins with this word, whereas isPlaceholderTitle() wants nothing but
    // digits after it.
    if (matches(t, QStringLiteral("^untitled")))
        return true;
    if (matches(t, QStringLiteral("^(ssreader|pdf\\s?factory|cutepdf)")))
        return true;
    if (matches(t, QStringLiteral("^print(ed)?\\.?$")))
        return true;
    // A slash of either kind is taken as the sign of a path.
    if (t.contains(QLatin1Char('/')) || t.contains(QLatin1Char('\\')))
        return true;
    if (matches(t, QStringLiteral("\\.(docx?|pdf|pptx?|txt|epub)$")))
        return true;
    // A title equal to the producer, ignoring case, is only the program's name.
    if (producer) {
        const QString p = producer->trimmed();
        if (!p.isEmpty() && p.toLower() == t.toLower())
            return true;
    }
    return false;
}

QString cleanTitle(const QString &fileName, const std::optional<QString> &metadataTitle,
                   const std::optional<QString> &producer)
{
    std::optional<QString> fileCandidate;
    // Tested before normalizing, because a hexadecimal id with hyphens would be split by spaces
    // afterwards and no longer match.
    if (!isPlaceholderTitle(removeExtension(fileName))) {
        const QString normalized = normalizeFileName(fileName);
        // Tested again, because stripping can uncover a placeholder: "(z-lib.org) 12.pdf" passes
        // the first test but shrinks to "12".
        if (TextCount::graphemes(normalized) >= 2 && !isPlaceholderTitle(normalized))
            fileCandidate = normalized;
    }

    std::optional<QString> metadataCandidate;
    if (metadataTitle && !isJunkMetadataTitle(*metadataTitle, producer)) {
        const QString collapsed = collapseSpaces(*metadataTitle);
        if (!collapsed.isEmpty())
            metadataCandidate = collapsed;
    }

    const QString title = fileCandidate ? *fileCandidate
        : metadataCandidate             ? *metadataCandidate
                                        : untitledDocument();
    // Cuts at a cluster boundary and adds no ellipsis.
    return TextCount::prefixGraphemes(title, maxTitleLength);
}

QString cleanAuthor(const std::optional<QString> &author)
{
    if (!author)
        return {};
    const QString trimmed = author->trimmed();
    if (trimmed.isEmpty())
        return {};
    const QString lower = trimmed.toLower();
    if (placeholderAuthors().contains(lower))
        return {};
    // The first pattern catches ids such as "<1a2b3c4d>" and needs eight digits or more; the
    // second catches shorter plain numbers such as "42".
    if (matches(trimmed, QStringLiteral("^<?[0-9a-f]{8,}>?$"))
        || matches(trimmed, QStringLiteral("^\\d+$")))
        return {};
    if (lower.startsWith(QStringLiteral("ssreader")) || trimmed.contains(QLatin1Char('/'))
        || trimmed.contains(QLatin1Char('\\')))
        return {};
    return collapseSpaces(trimmed);
}

} // namespace TitleCleaner

} // namespace folivo
