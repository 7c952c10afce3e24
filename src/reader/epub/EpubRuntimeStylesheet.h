#pragma once

#include <QString>

namespace folivo {

// The reader's own style sheet, the last style of every reader document: the
// reader fonts served through the scheme, the paged and scroll modes around
// the reader's chrome, and the marks the in-page runtime adds. Read it
// through EpubReaderBuilder::runtimeCSS(), which builds it once per process.
namespace EpubRuntimeStylesheet {

constexpr int topReserve = 36;
// The least band below the text in paged mode: the height of the reader's
// footer, which draws the page number and, on hover, the position.
constexpr int defaultBottomReserve = 44;

QString build();

} // namespace EpubRuntimeStylesheet

} // namespace folivo
