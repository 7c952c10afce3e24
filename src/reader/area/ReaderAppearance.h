#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace folivo {

// The four reading appearances, in the order of the list of all cases. Their
// raw values ("white", "black", "sepia", "green") are what the reader stores.
enum class ReaderAppearance { white, black, sepia, green };

namespace ReaderAppearances {

QString rawValue(ReaderAppearance appearance);
// None for any text other than the four raw values (letter case counts).
std::optional<ReaderAppearance> fromRawValue(const QString &raw);
QList<ReaderAppearance> allCases();

} // namespace ReaderAppearances

} // namespace folivo
