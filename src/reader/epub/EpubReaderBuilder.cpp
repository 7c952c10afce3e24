#include "reader/epub/EpubReaderBuilder.h"

#include "reader/epub/EpubReaderBuilderMarkup.h"
#include "reader/epub/EpubReaderBuilderParts.h"
#include "reader/epub/EpubSanitizer.h"
#include "reader/epub/dom/HtmlParser.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace folivo {

namespace EpubReaderBuilder {

namespace {

constexpr qsizetype maxTitleCharacters = 59;

// A table-of-contents title longer than this is a sentence, not a title.
constexpr qsizetype maxTocTitleLength = 120;

struct Writing
{
    QString direction;
    QString language;
};

// A document's writing direction and language as its body, or else its html
// element, gives them; only values a browser reads are kept (a direction of
// ltr, rtl or auto, a language tag of letters, digits and hyphens).
Writing writingOf(DomNode *dom)
{
    static const QRegularExpression languageTag(
        QStringLiteral("^[A-Za-z]{1,8}(-[A-Za-z0-9]{1,8})*$"));
    Writing out;
    for (DomNode *e : { dom->body(), dom->firstElement(u"html") }) {
        if (!e)
            continue;
        if (out.direction.isEmpty()) {
            const QString direction = e->attribute(u"dir").trimmed().toLower();
            if (direction == u"rtl" || direction == u"ltr" || direction == u"auto")
                out.direction = direction;
        }
        if (out.language.isEmpty()) {
            QString language = e->attribute(u"lang").trimmed();
            if (language.isEmpty())
                language = e->attribute(u"xml:lang").trimmed();
            if (languageTag.match(language).hasMatch())
                out.language = language;
        }
    }
    return out;
}

QString pathHash(const QString &path)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// The UTF-8 length of a text (lone surrogates take the three bytes of their
// replacement character).
qint64 utf8Length(const QString &text)
{
    qint64 n = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        n += u < 0x80 ? 1 : u < 0x800 ? 2 : (QChar::isHighSurrogate(u) ? 1 : 3);
    }
    return n;
}

// The prefix and the number with at least four digits ("%04d"), in one
// allocation.
QString numbered(const QString &prefix, int number)
{
    char16_t digits[12];
    int n = 0;
    unsigned v = unsigned(std::max(number, 0));
    do {
        digits[n++] = char16_t(u'0' + v % 10);
        v /= 10;
    } while (v != 0);
    while (n < 4)
        digits[n++] = u'0';
    QString out(prefix.size() + n, Qt::Uninitialized);
    char16_t *o = reinterpret_cast<char16_t *>(out.data());
    std::copy(prefix.utf16(), prefix.utf16() + prefix.size(), o);
    for (int k = 0; k < n; ++k)
        o[prefix.size() + k] = digits[n - 1 - k];
    return out;
}

// Whether the markup holds more than `limit` line-break tags: each one can
// end a piece of loose text, and a document of millions of them is refused
// by one scan of its characters instead of after its tree was made.
template <typename Text> bool moreLineBreaksThan(const Text &markup, qsizetype limit)
{
    qsizetype found = 0;
    const qsizetype n = markup.size();
    for (qsizetype i = 0; i + 3 < n; ++i) {
        if (markup[i] != '<')
            continue;
        const auto b = markup[i + 1];
        const auto r = markup[i + 2];
        const auto end = markup[i + 3];
        if ((b == 'b' || b == 'B') && (r == 'r' || r == 'R')
            && (end == '>' || end == '/' || end == ' ' || end == '\t' || end == '\n' || end == '\r')
            && ++found > limit)
            return true;
    }
    return false;
}

class Builder
{
public:
    Builder(const QString &bookId, UnitMode mode, DocumentForm form, PageProgression progression)
        : m_bookId(bookId)
        , m_mode(mode)
        , m_form(form)
        , m_progression(progression)
    {
    }

    // Each document is let go once it is built (when the list is the
    // builder's alone), so the memory of the chapters done serves those to
    // come and the document's own pieces.
    Output run(QList<SpineDoc> spine)
    {
        for (qsizetype i = 0; i < spine.size(); ++i) {
            addSpineDoc(spine.at(i));
            spine[i] = SpineDoc();
        }
        // The head goes first: it is known only now (style sheets of every
        // document), and the sections wait as they are, never copied into
        // one block.
        m_pieces.prepend(documentHead(m_sheetPaths, m_styleBlocks, m_progression).toUtf8());
        m_pieces.append(QByteArrayLiteral("\n</body>\n</html>"));
        Output out;
        out.chapters = m_chapters;
        out.units = m_units;
        if (m_form == DocumentForm::Utf8)
            out.documentUtf8 = std::move(m_pieces);
        else
            out.document = QString::fromUtf8(m_pieces.join());
        out.tooDeep = m_tooDeep;
        out.tooLarge = m_tooLarge;
        return out;
    }

private:
    void addSpineDoc(const SpineDoc &doc)
    {
        const int occurrence = ++m_occurrences[doc.internalPath];
        const QString hash = pathHash(doc.internalPath);
        HtmlParser::ParseFailure failure = HtmlParser::ParseFailure::None;
        // More line breaks than the document may have loose pieces: too
        // large whatever else it holds.
        const qsizetype breaksAllowed = 2 * maxDocumentUnits;
        if (doc.xhtml.isEmpty() ? moreLineBreaksThan(doc.xhtmlUtf8, breaksAllowed)
                                : moreLineBreaksThan(doc.xhtml, breaksAllowed)) {
            m_tooLarge.append(doc.internalPath);
            return;
        }
        const QString xhtml = doc.xhtml.isEmpty() && !doc.xhtmlUtf8.isEmpty()
            ? decodedUtf8(doc.xhtmlUtf8).value_or(QString())
            : doc.xhtml;
        std::unique_ptr<DomNode> dom = HtmlParser::parse(xhtml, &failure);
        if (!dom) {
            if (failure == HtmlParser::ParseFailure::TooDeep)
                m_tooDeep.append(doc.internalPath);
            return;
        }
        const qint64 sourceBytes
            = doc.xhtml.isEmpty() ? doc.xhtmlUtf8.size() : utf8Length(doc.xhtml);
        m_unitsLeft = maxDocumentUnits;
        m_wrappersLeft = 2 * maxDocumentUnits;
        m_bytesLeft = sourceBytes * maxDocumentGrowth + documentGrowthAllowance;
        m_documentTooLarge = false;
        // The document's direction and language, which its root carries and
        // the section that stands in for the document must carry too.
        m_writing = writingOf(dom.get());
        m_tocTitle = doc.tocTitle.simplified();
        EpubSanitizer::sanitize(dom.get(), EpubSanitizer::Origin::Book);

        // Style sheets, style blocks and references, in one walk of the
        // elements: what each step takes from an element or changes in it
        // concerns that element alone.
        for (DomNode *e : dom->allElements()) {
            const QString &tag = e->lowerName();
            if (tag == u"link") {
                if (e->hasAttribute(u"rel")
                    && e->attribute(u"rel").trimmed().compare(u"stylesheet", Qt::CaseInsensitive)
                        == 0)
                    addStyleSheet(e, doc.internalPath);
            } else if (tag == u"style") {
                addStyleBlock(e);
            } else {
                rewriteReferences(e, doc.internalPath);
            }
        }

        std::vector<Part> parts = splitIntoParts(dom.get());
        bool anchorEmitted = false;
        for (size_t i = 0; i < parts.size(); ++i) {
            Part &part = parts[i];
            const bool held = !part.held.empty();
            if (held)
                part.parent->setChildren(std::move(part.held));
            const QString fileKey
                = hash + u'-' + QString::number(occurrence) + u'-' + QString::number(i + 1);
            if (handlePart(part, doc.internalPath, fileKey, !anchorEmitted))
                anchorEmitted = true;
            if (held)
                part.parent->takeChildren();
            // The rest is not built: the book is refused.
            if (m_documentTooLarge) {
                m_tooLarge.append(doc.internalPath);
                return;
            }
        }
    }

    bool handlePart(Part &part, const QString &path, const QString &fileKey, bool withAnchor)
    {
        std::vector<DomNode *> &nodes = part.nodes;
        const bool preserved = !nodes.empty() && insidePreserved(nodes.front());
        BlockUnits blocks;
        for (DomNode *n : nodes)
            findBlockUnits(n, preserved, blocks);

        const bool looseOnlyId = blocks.ordered.empty() && m_mode == UnitMode::Current;
        const QString chapterId = looseOnlyId
            ? m_bookId + u"-cf"_qs + fileKey
            : m_bookId + u"-c"_qs + QString::asprintf("%02d", m_chapterNumber);

        QList<Entry> entries;
        if (m_mode == UnitMode::Current) {
            for (size_t k = 0; k < nodes.size(); ++k) {
                DomNode *&n = nodes[k];
                if (n->isText() && !isBlank(n->data())) {
                    auto wrapper = newInlineUnit({});
                    DomNode *w = wrapper.get();
                    w->appendChild(
                        part.parent->replaceChild(part.first + int(k), std::move(wrapper)));
                    n = w;
                }
            }
            if (!collectEntries(nodes, blocks, preserved, m_unitsLeft, m_wrappersLeft, entries)) {
                m_documentTooLarge = true;
                return false;
            }
        } else {
            for (size_t k = 0; k < blocks.ordered.size(); ++k)
                entries.append({ blocks.ordered[k], blocks.text[k], false });
            m_unitsLeft -= entries.size();
            if (m_unitsLeft < 0) {
                m_documentTooLarge = true;
                return false;
            }
        }

        QList<Unit> partUnits;
        partUnits.reserve(entries.size());
        std::optional<QString> title;
        int looseNumber = 1;
        int nextBlock = m_blockNumber;
        // Made once: a part may hold thousands of loose units.
        const QString loosePrefix = m_bookId + u"-f"_qs + fileKey + u'-';
        const QString blockPrefix = m_bookId + u'-';
        for (const Entry &e : entries) {
            const QString text = e.text.trimmed();
            Unit u;
            if (e.loose) {
                u.uid = numbered(loosePrefix, looseNumber++);
                u.kind = UnitKind::Para;
            } else {
                u.uid = numbered(blockPrefix, nextBlock++);
                const bool heading = e.element->lowerName().startsWith(u'h');
                u.kind = heading ? UnitKind::Head : UnitKind::Para;
                if (heading && !title && characterCount(text) <= maxTitleCharacters)
                    title = text;
            }
            e.element->setAttribute(u"data-uid"_qs, u.uid);
            u.bookId = m_bookId;
            u.chapterId = chapterId;
            u.order = m_units.size() + partUnits.size();
            u.text = text;
            partUnits.append(std::move(u));
        }

        // The part's markup: serialised straight into the body below when it
        // is used as it is, so that a part of many units is copied once.
        QString partHtml;
        const bool wrapWhole = m_mode == UnitMode::WholePartFallback && partUnits.isEmpty();
        if (wrapWhole) {
            for (const DomNode *n : nodes)
                n->appendOuterHtml(partHtml, DomSyntax::Html);
            const auto fragment = HtmlParser::parseBodyFragment(partHtml);
            DomNode *body = fragment ? fragment->body() : nullptr;
            const QString text = body ? body->text().trimmed() : QString();
            if (!text.isEmpty()) {
                Unit u;
                u.uid = m_bookId + u'-' + QString::asprintf("%04d", nextBlock++);
                u.bookId = m_bookId;
                u.chapterId = chapterId;
                u.order = m_units.size();
                u.kind = UnitKind::Para;
                u.text = text;
                partUnits.append(u);
                partHtml
                    = u"<div data-uid=\""_qs + escaped(u.uid) + u"\">"_qs + partHtml + u"</div>"_qs;
            }
        }

        if (partUnits.isEmpty())
            return false;

        m_blockNumber = nextBlock;
        // The section is written as text and kept as UTF-8 once whole: the
        // body is never held as UTF-16, which takes twice the memory for the
        // markup and Latin text of most books. Each section begins and ends
        // with markup, so converting section by section gives the bytes of
        // converting the whole document at once.
        QString &section = m_section;
        section.resize(0);
        if (!m_pieces.isEmpty())
            section += u'\n';
        section += u"<template class=\"folivo-spine\"><section class=\"folivo-chapter\" id=\""_qs
            + escaped(chapterId) + u"\" data-href=\""_qs + escaped(path) + u'"';
        if (!m_writing.direction.isEmpty())
            section += u" dir=\""_qs + m_writing.direction + u'"';
        if (!m_writing.language.isEmpty())
            section += u" lang=\""_qs + escaped(m_writing.language) + u'"';
        section += u'>';
        if (withAnchor)
            section += u"<span id=\""_qs + escaped(fileAnchorId(path)) + u"\"></span>"_qs;
        if (wrapWhole) {
            section += partHtml;
        } else {
            for (const DomNode *n : nodes)
                n->appendOuterHtml(section, DomSyntax::Html);
        }
        section += u"</section></template>"_qs;
        // The conversion allocates for the longest UTF-8 the text could
        // take; what is kept gives the rest back.
        QByteArray piece = section.toUtf8();
        piece.squeeze();
        m_bytesLeft -= piece.size();
        if (m_bytesLeft < 0)
            m_documentTooLarge = true;
        m_pieces.append(std::move(piece));
        m_units.append(partUnits);
        if (!looseOnlyId)
            ++m_chapterNumber;
        Chapter c;
        c.id = chapterId;
        c.bookId = m_bookId;
        c.order = m_chapters.size() + 1;
        // Without a heading the book's table of contents names the chapter
        // that begins its document (office suites set headings as styled
        // paragraphs).
        if (title)
            c.title = *title;
        else if (withAnchor && !m_tocTitle.isEmpty() && m_tocTitle.size() <= maxTocTitleLength)
            c.title = m_tocTitle;
        else
            c.title = QCoreApplication::translate("EpubReaderBuilder", "Chapter %1").arg(c.order);
        m_chapters.append(c);
        return true;
    }

    void addStyleSheet(const DomNode *link, const QString &path)
    {
        const QString href = link->attribute(u"href");
        if (href.isEmpty())
            return;
        if (const auto resolved = resolveArchivePath(href, path)) {
            if (!m_seenSheets.contains(*resolved)) {
                m_seenSheets.insert(*resolved);
                m_sheetPaths.append(*resolved);
            }
        }
    }

    void addStyleBlock(const DomNode *style)
    {
        const QString css = style->wholeText();
        QString trimmed = css;
        while (!trimmed.isEmpty() && (trimmed.front() == u' ' || trimmed.front() == u'\t'))
            trimmed.remove(0, 1);
        while (!trimmed.isEmpty() && (trimmed.back() == u' ' || trimmed.back() == u'\t'))
            trimmed.chop(1);
        if (!trimmed.isEmpty() && !m_seenStyles.contains(css)) {
            m_seenStyles.insert(css);
            m_styleBlocks.append(css);
        }
    }

    // Media references and links of one element (any other is left alone).
    static void rewriteReferences(DomNode *e, const QString &path)
    {
        static const std::pair<const char16_t *, const char16_t *> media[] = {
            { u"img", u"src" },      { u"image", u"href" }, { u"image", u"xlink:href" },
            { u"source", u"src" },   { u"audio", u"src" },  { u"video", u"src" },
            { u"video", u"poster" },
        };
        const QString &tag = e->lowerName();
        for (const auto &[name, attr] : media) {
            if (tag != QStringView(name))
                continue;
            const QStringView key(attr);
            if (!e->hasAttribute(key))
                continue;
            const QString value = e->attribute(key);
            if (value.isEmpty())
                continue;
            if (!EpubSanitizer::isAllowedURL(value)) {
                e->removeAttribute(key);
                continue;
            }
            const QString lowered = value.trimmed().toLower();
            if (lowered.startsWith(u"data:") || lowered.startsWith(u"folivo-epub:"))
                continue;
            if (const auto resolved = resolveArchivePath(value, path))
                e->setAttribute(key.toString(), u"folivo-epub://book/"_qs + *resolved);
        }
        if (tag != u"a" || !e->hasAttribute(u"href"))
            return;
        const QString href = e->attribute(u"href");
        if (href.isEmpty() || href.startsWith(u'#'))
            return;
        const QString lowered = href.toLower();
        if (lowered.startsWith(u"http://") || lowered.startsWith(u"https://")
            || lowered.startsWith(u"data:") || lowered.startsWith(u"mailto:")
            || lowered.startsWith(u"folivo-epub://"))
            return;
        const qsizetype hashAt = href.indexOf(u'#');
        const QString fragment = hashAt >= 0 ? href.mid(hashAt + 1) : QString();
        if (!fragment.isEmpty()) {
            e->setAttribute(u"href"_qs, u'#' + fragment);
            return;
        }
        const QString target = hashAt >= 0 ? href.left(hashAt) : href;
        const QString resolved = resolveArchivePath(target, path).value_or(target);
        e->setAttribute(u"href"_qs, u'#' + fileAnchorId(resolved));
    }

    const QString m_bookId;
    const UnitMode m_mode;
    const DocumentForm m_form;
    const PageProgression m_progression;
    QList<Chapter> m_chapters;
    QList<Unit> m_units;
    // The spine templates in UTF-8, one per part, each after the line
    // break that joins it to the one before.
    QByteArrayList m_pieces;
    // The section being written, kept to reuse its memory.
    QString m_section;
    Writing m_writing;
    QString m_tocTitle;
    QStringList m_sheetPaths;
    QStringList m_styleBlocks;
    QSet<QString> m_seenSheets;
    QSet<QString> m_seenStyles;
    QHash<QString, int> m_occurrences;
    QStringList m_tooDeep;
    QStringList m_tooLarge;
    // What the spine document being built may still become.
    qsizetype m_unitsLeft = 0;
    qsizetype m_wrappersLeft = 0;
    qint64 m_bytesLeft = 0;
    bool m_documentTooLarge = false;
    int m_blockNumber = 1;
    int m_chapterNumber = 1;
};

} // namespace

Output buildReaderDocument(const QString &bookId, const QList<SpineDoc> &spineDocs, UnitMode mode,
                           DocumentForm form, PageProgression progression)
{
    return Builder(bookId, mode, form, progression).run(spineDocs);
}

Output buildReaderDocument(const QString &bookId, QList<SpineDoc> &&spineDocs, UnitMode mode,
                           DocumentForm form, PageProgression progression)
{
    return Builder(bookId, mode, form, progression).run(std::move(spineDocs));
}

} // namespace EpubReaderBuilder

} // namespace folivo
