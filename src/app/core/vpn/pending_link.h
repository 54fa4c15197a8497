#pragma once
// The link the program was started with: set once by the entry point, taken
// once by the engine.
#include <QString>

#include <optional>

namespace kiv {

void setPendingLink(std::optional<QString> link);
// Returns the link and clears it, so a second call yields none.
std::optional<QString> takePendingLink();

} // namespace kiv
