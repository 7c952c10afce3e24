#pragma once

#include <QString>

#include <optional>

namespace folivo {

// Chooses the title and cleans the author that the library shows for an
// imported document. Metadata written by scanners and office programs is
// often useless (their own names, "untitled", hexadecimal ids, bare numbers)
// and file names carry copy suffixes, download-site tags and underscores; the
// rules below reject or strip those, falling back from the file name to the
// metadata title and finally to a localised "Untitled Document".
//
// Pure functions: no state, any thread. Every pattern is a case-insensitive,
// Unicode-aware search (full-width digits are digits); lengths count
// grapheme clusters.
namespace TitleCleaner {

inline constexpr int maxTitleLength = 120;

// The display title: the cleaned file name when it is usable, else the
// cleaned metadata title unless it is junk, else "Untitled Document"; never
// empty and at most 120 characters.
QString cleanTitle(const QString &fileName, const std::optional<QString> &metadataTitle = {},
                   const std::optional<QString> &producer = {});

// The author trimmed with its white space collapsed, or the empty text for
// an absent author or a placeholder ("unknown", "admin", hexadecimal ids,
// digits only, paths, scanner names). Callers supply their own fallback.
QString cleanAuthor(const std::optional<QString> &author);

// The localised fallback title.
QString untitledDocument();

// The steps of cleanTitle, exposed for their own tests.
bool isPlaceholderTitle(const QString &text);
QString normalizeFileName(const QString &fileName);
bool isJunkMetadataTitle(const QString &title, const std::optional<QString> &producer);

} // namespace TitleCleaner

} // namespace folivo
