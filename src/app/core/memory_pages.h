#pragma once
// Advice to the system about the whole pages of a range of memory. Hints
// only: where the system has no such advice, nothing happens.
#include <QtGlobal>

namespace kiv {

// Makes the pages present in one step, ready to be written, rather than one
// fault at a time as they are first touched.
void prefaultPages(void *data, qsizetype size);

// Lets the pages go; a later read maps them again from where they came from.
// Only for memory mapped from a file that keeps the bytes.
void releasePages(const void *data, qsizetype size);

// Readies the calling thread's heap for a burst of small allocations: about
// `size` bytes of it grown in one step, made present and left free. Once
// per thread; only where each thread allocates from a heap of its own.
void readyThreadHeap(qsizetype size);

} // namespace kiv
