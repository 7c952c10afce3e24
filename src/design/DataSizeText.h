#pragma once

#include <QLocale>
#include <QString>

namespace folivo {

// A byte count as the interface shows it, in decimal units ("64 bytes",
// "1.5 MB"): the unit words in the interface language and the number in
// `locale`'s digits. Qt's own unit words stay English where its translations
// are not installed, so the words are the application's.
namespace DataSizeText {
QString format(qint64 bytes, const QLocale &locale = QLocale());
} // namespace DataSizeText

} // namespace folivo
