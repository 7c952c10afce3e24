#pragma once

#include <QString>

namespace folivo {

// One-line diagnostics on standard output, for failures no user sees:
//   Diagnostics::print("[folivo:err] Cloud copy verification failed: ",
//   error.localizedDescription);
// prints the two texts joined, then a newline, as one write (lines from
// different threads never interleave), and flushes.
namespace Diagnostics {

void print(const QString &text, const QString &detail = {});

} // namespace Diagnostics

} // namespace folivo
