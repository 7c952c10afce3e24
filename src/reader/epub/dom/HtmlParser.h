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

// How deep elements may nest. Deeper documents are refused: no book needs it,
// and the HTML parser's time grows with the square of the depth.
constexpr int maxDepth = 2048;

// Why a parse gave no document.
enum class ParseFailure { None, NoElement, TooDeep };

// XML mode when the text begins, after white space, with "<?xml"; HTML otherwise.
// depthLimit lets a caller that parses what was built within maxDepth allow
// for the wrappers it added.
std::unique_ptr<DomNode> parse(const QString &text, ParseFailure *failure = nullptr,
                               int depthLimit = maxDepth);
bool looksLikeXml(const QString &text);

// Null when no document comes out, or when the text nests deeper than
// maxDepth (judged before parsing, without counting elements whose end tag
// may be left out).
std::unique_ptr<DomNode> parseHtml(const QString &text, ParseFailure *failure = nullptr,
                                   int depthLimit = maxDepth);
// Lenient XML: recovers from unclosed and stray end tags, decodes HTML named
// entities, keeps the case of names, ends comments as HTML does. Null when no
// element is found or elements nest deeper than maxDepth.
std::unique_ptr<DomNode> parseXml(const QString &text, ParseFailure *failure = nullptr,
                                  int depthLimit = maxDepth);
// parseHtml with every text run handed to gumbo as written: the tree must
// be the one parseHtml builds (for tests and the fuzz target).
std::unique_ptr<DomNode> parseHtmlWhole(const QString &text);
// Parses HTML as the content of a body and returns the whole document.
std::unique_ptr<DomNode> parseBodyFragment(const QString &html);

// The text of a named character reference ("nbsp" gives U+00A0), or a null
// string when HTML knows no such name.
QString decodeNamedEntity(QStringView name);

} // namespace HtmlParser

} // namespace folivo
