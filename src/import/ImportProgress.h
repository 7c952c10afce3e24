#pragma once

#include "platform/CancellationToken.h"
#include "platform/Error.h"

#include <functional>

namespace folivo {

// How far the import running on this thread has come, and whether it should
// stop: the importers report a fraction at each step and stop between steps
// once the token is cancelled (the files the import made are then removed as
// for any failure). One import per thread at a time; the observer is set for
// the length of LocalReadingImporter::importFile.
namespace ImportProgress {

struct Observer
{
    CancellationToken token;
    // Called on the import's thread with fractions from 0 to 1, rising; the
    // receiver moves it to its own thread (a placeholder's progress).
    std::function<void(double)> onFraction;
};

// Makes `observer` the current thread's for its lifetime (null: none).
class Scope
{
public:
    explicit Scope(const Observer *observer);
    ~Scope();
    Scope(const Scope &) = delete;
    Scope &operator=(const Scope &) = delete;

private:
    const Observer *m_previous;
};

// While it lives, the fractions reported on this thread are read within
// [from, to] of the range around it: for a step that runs a whole importer
// of its own (a MOBI book goes through the EPUB importer).
class Range
{
public:
    Range(double from, double to);
    ~Range();
    Range(const Range &) = delete;
    Range &operator=(const Range &) = delete;

private:
    double m_previousFrom;
    double m_previousTo;
};

// Reports `fraction` (0 to 1) to the current observer, if any; false when
// the import was cancelled and should stop before its next step.
bool reached(double fraction);

// "Import cancelled" (domain "LocalReadingImporter", code -3).
Error cancelledError();
bool isCancelledError(const Error &error);

} // namespace ImportProgress

} // namespace folivo
