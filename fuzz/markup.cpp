// The two markup front ends with the sanitiser and the serialiser, and the
// reader-document builder with the page sanitiser. What is served must be a
// fixed point: parsing it as a browser does and sanitising it again changes
// nothing, and nothing outside the allow-lists survives.

#include "reader/epub/EpubReaderBuilder.h"
#include "reader/epub/EpubSanitizer.h"
#include "reader/epub/dom/HtmlParser.h"

#include <cstdio>
#include <cstdlib>

using namespace folivo;

namespace {

QString sanitisedAgain(const QString &html)
{
    auto doc = HtmlParser::parseHtml(html, nullptr, HtmlParser::maxDepth + 16);
    if (!doc)
        return {};
    EpubSanitizer::sanitize(doc.get(), EpubSanitizer::Origin::ReaderDocument);
    return doc->outerHtml();
}

[[noreturn]] void fail(const char *what, const QString &a, const QString &b)
{
    std::fprintf(stderr, "%s\n--- first\n%s\n--- second\n%s\n", what, qPrintable(a), qPrintable(b));
    std::abort();
}

void checkAllowed(const QString &html)
{
    auto doc = HtmlParser::parseHtml(html, nullptr, HtmlParser::maxDepth + 16);
    if (!doc)
        return;
    for (DomNode *e : doc->allElements()) {
        // The page sanitiser adds its three meta elements itself.
        if (!EpubSanitizer::isAllowedElement(e->lowerName()) && e->lowerName() != u"meta")
            fail("element outside the allow-list", e->lowerName(), html);
        for (const DomAttribute &a : e->attributes()) {
            if (!EpubSanitizer::isAllowedAttribute(a.name.toLower()) && e->lowerName() != u"meta")
                fail("attribute outside the allow-list", a.name, html);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    // Text runs held back from gumbo must come back where gumbo puts them.
    {
        auto held = HtmlParser::parseHtml(text);
        auto whole = HtmlParser::parseHtmlWhole(text);
        const QString a = held ? held->outerHtml() : QString();
        const QString b = whole ? whole->outerHtml() : QString();
        if (a != b)
            fail("held-back text runs change the tree", a, b);
    }
    for (const bool xml : { true, false }) {
        auto doc = xml ? HtmlParser::parseXml(text) : HtmlParser::parseHtml(text);
        if (!doc)
            continue;
        EpubSanitizer::sanitize(doc.get(), EpubSanitizer::Origin::Book);
        const QString once = sanitisedAgain(doc->outerHtml());
        const QString twice = sanitisedAgain(once);
        if (once != twice)
            fail("serialise, parse, sanitise is no fixed point", once, twice);
        checkAllowed(once);
    }
    const EpubReaderBuilder::Output built = EpubReaderBuilder::buildReaderDocument(
        u"user-0123456789abcdef"_qs, { { u"OEBPS/c1.xhtml"_qs, text } },
        EpubReaderBuilder::UnitMode::Current);
    const QString served = EpubSanitizer::sanitizedReaderPage(built.document);
    if (served.isEmpty())
        fail("no page served", built.document, {});
    const QString again = EpubSanitizer::sanitizedReaderPage(served);
    if (again != served)
        fail("the served page is no fixed point", served, again);
    checkAllowed(served);
    return 0;
}
