#pragma once

#include "reader/epub/EpubReaderBuilder.h"

#include <QString>
#include <QStringList>

namespace folivo {

// The markup around the book's sections that every reader document shares.
namespace EpubReaderBuilder {

// Text made safe for an attribute value or element text.
QString escaped(const QString &text);

// Everything before the first template: the book's style sheets (linked by
// archive path) and style blocks, in order; a book with neither takes the
// reader's default sheet.
QString documentHead(const QStringList &sheetPaths, const QStringList &styleBlocks,
                     PageProgression progression = PageProgression::Unstated);

} // namespace EpubReaderBuilder

} // namespace folivo
