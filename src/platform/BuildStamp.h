#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace folivo {

// Facts about this build, for the about box, diagnostics and reports.
// Branch, commit and tree label are captured when the build is configured;
// the executable's date is read on each call.
namespace BuildStamp {

// The source branch, or "unknown" when the build was not made from a git checkout.
QString branch();
// The abbreviated commit, or "unknown".
QString commit();
// "clean" or "modified" (tracked files changed at configure time), or "unknown".
QString treeLabel();
// The application version ("0.1.0").
QString version();

// Modification time of the running executable; absent when it cannot be read.
std::optional<QDateTime> executableModifiedAt();
// executableModifiedAt() as local "MM-dd HH:mm"; absent with it.
std::optional<QString> builtAtText();
// "<branch>@<commit>", followed by " · <builtAtText>" when the date is known.
QString label();

// The formatting rules, for given facts.
QString formatBuiltAt(const QDateTime &modifiedAt);
QString formatLabel(const QString &branch, const QString &commit,
                    const std::optional<QString> &builtAt);

} // namespace BuildStamp

} // namespace folivo
