#pragma once

#include <QString>

#include <optional>

namespace folivo {

// Where a batch of imported files came from; the raw value is written into the
// import's entry breadcrumb.
enum class ImportSource {
    picker, // the open panel: its folder is remembered for the next panel
    drop, // files dropped on a window
    openURL,
    finder, // a document opened from outside the application
    debug,
};

QString importSourceRawValue(ImportSource source);
// The source whose raw value is exactly `raw` (case matters), or nothing.
std::optional<ImportSource> importSourceFromRawValue(const QString &raw);

} // namespace folivo
