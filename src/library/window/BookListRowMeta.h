#pragma once

#include "service/LibraryBook.h"

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QStringList>

#include <optional>

namespace folivo {

// The texts of the metadata line under a list row's title, and the two
// labels the book information shares with it.
namespace BookListRowMeta {

// Which wording the relative times take.
enum class InterfaceLanguage { english, chinese, other };
// The interface language of the running application (its first UI language).
InterfaceLanguage currentInterfaceLanguage();

// The facts of the line, in order: the author (trimmed; not "unknown",
// "administrator", "unknown author" or text with U+FFFD), the reading
// percentage ("100%" from 0.98, else at least 1%), the file size and the
// last-read label, each only when it has something to say.
QStringList metaParts(const LibraryBook &book, const QDateTime &now,
                      InterfaceLanguage language = currentInterfaceLanguage());
QString readingPercentage(double pct);
// Whether an author is worth showing: not empty, not a placeholder such as
// "Unknown" or "Administrator", no undecodable characters.
bool showsAuthor(const QString &author);
// When the book was last read: "now", "5m", "3h", "12d" in English within
// 31 days, words elsewhere, and the date alone after that. None without a
// readable progress time.
std::optional<QString> lastReadLabel(const LibraryBook &book, const QDateTime &now,
                                     InterfaceLanguage language = currentInterfaceLanguage());

} // namespace BookListRowMeta

// A book's digest state as its information shows it.
struct DigestStatusLabel
{
    enum class Kind { ready, pending, digesting, failed };
    enum class Phase { ready, pending, digesting, failed, none };

    Kind kind = Kind::pending;
    QString progressText; // digesting

    // None for the phase `none`; digesting carries the progress text, or
    // "Digesting" without one.
    static std::optional<DigestStatusLabel> make(Phase phase,
                                                 const std::optional<QString> &progressText);
    // "Digest Ready", "Pending Digest", the carried text, "Digest Failed".
    QString text() const;
};

} // namespace folivo
