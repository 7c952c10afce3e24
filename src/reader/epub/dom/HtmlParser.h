#pragma once

#include "reader/epub/dom/DomNode.h"

#include <QString>

#include <memory>

namespace folivo {

// The two front ends of the document model. XHTML (text that begins with
// "<?xml") goes through a lenient XML reader that keeps self-closing tags,
// name case and HTML named entities; everything else through gumbo, which
// follows the HTML5 parsing rules. Both return a document node, or null when
// the text cannot be parsed at all.
namespace HtmlParser {

// XML mode when the text begins, after white space, with "<?xml"; HTML otherwise.
std::unique_ptr<DomNode> parse(const QString &text);
bool looksLikeXml(const QString &text);

std::unique_ptr<DomNode> parseHtml(const QString &text);
// Lenient XML: recovers from unclosed and stray end tags, decodes HTML named
// entities, keeps the case of names. Null only when no element is found.
std::unique_ptr<DomNode> parseXml(const QString &text);
// Parses HTML as the content of a body and returns the whole document.
std::unique_ptr<DomNode> parseBodyFragment(const QString &html);

// The text of a named character reference ("nbsp" gives U+00A0), or a null
// string when HTML knows no such name.
QString decodeNamedEntity(const QString &name);

} // namespace HtmlParser

} // namespace folivo
