#pragma once
// The typefaces the program draws with, shipped in the resources: Inter for
// every text, DejaVu Sans Mono where characters must line up.
#include <QFont>
#include <QFuture>

namespace kiv {

inline constexpr const char *kMonoFamily = "DejaVu Sans Mono";

// Registers the Inter files once; returns whether the family is available.
bool registerAppFonts();

// Lists the system's fonts and registers ours on a worker, once: both read
// through every face, with the font database locked meanwhile. Finished
// when both are done; later calls return the same.
QFuture<void> prepareFontsOnWorker();

// The monospaced face at `pixelSize`, registered on first use: the same on
// every machine, whatever "monospace" the system would resolve.
QFont monoFont(int pixelSize);

} // namespace kiv
