#pragma once
// The typefaces the program draws with, shipped in the resources: Inter for
// every text, DejaVu Sans Mono where characters must line up.
#include <QFont>

namespace kiv {

inline constexpr const char *kMonoFamily = "DejaVu Sans Mono";

// Registers the Inter files once; returns whether the family is available.
bool registerAppFonts();

// The monospaced face at `pixelSize`, registered on first use: the same on
// every machine, whatever "monospace" the system would resolve.
QFont monoFont(int pixelSize);

} // namespace kiv
