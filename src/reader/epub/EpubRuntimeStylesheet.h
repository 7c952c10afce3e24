#pragma once

#include <QString>

namespace folivo {

// The reader's own style sheet, the last style of every reader document: the
// reader fonts served through the scheme, the paged and scroll modes around
// the reader's chrome, and the marks the in-page runtime adds. Read it
// through EpubReaderBuilder::runtimeCSS(), which builds it once per process.
namespace EpubRuntimeStylesheet {

constexpr int topReserve = 36;
constexpr int defaultBottomReserve = 28;

QString build();

} // namespace EpubRuntimeStylesheet

} // namespace folivo
