#pragma once

#include "reader/epub/dom/DomNode.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace folivo {

// Book markup is untrusted and ends up in a web view of the application. The
// sanitiser keeps allow-listed elements and attributes, drops dangerous
// elements with their content, unwraps everything else, and keeps only
// references that are relative, inside the reader's scheme, inline images or
// (for links) web and mail addresses. The reader document's
// Content-Security-Policy completes the protection.
namespace EpubSanitizer {

extern const QString contentSecurityPolicy;

// Sanitises a document or element in place. The origin says whether the tree
// comes straight from a book: there, what the reader's own code keys on
// (data-uid, data-href, ids and classes beginning with "folivo-") is dropped
// too, so a book cannot pose as one of the reader's units or marks. A second
// pass over a built reader document keeps them.
enum class Origin { Book, ReaderDocument };
void sanitize(DomNode *root, Origin origin = Origin::ReaderDocument);

bool isAllowedURL(const QString &value);

// Sanitised SVG bytes, or nothing when the bytes are not UTF-8, cannot be
// parsed or hold no svg element.
std::optional<QByteArray> sanitizedSVG(const QByteArray &bytes);

// The reader document as it is served: sanitised again, with the policy,
// charset and viewport first in its head. Empty when it cannot be worked on.
QString sanitizedReaderPage(const QString &html);

bool isAllowedElement(const QString &lowerName);
bool isAllowedAttribute(const QString &lowerKey);

} // namespace EpubSanitizer

} // namespace folivo
