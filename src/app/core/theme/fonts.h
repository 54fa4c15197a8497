#pragma once
// The typeface every text of the program uses, shipped in the resources.

namespace kiv {

// Registers the Inter files once; returns whether the family is available.
bool registerAppFonts();

} // namespace kiv
