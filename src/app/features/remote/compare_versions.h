#pragma once
#include <QString>

namespace kiv {

// Compares the first three dot-separated parts as decimal numbers (a part
// that is not one counts as 0, a missing part too). Negative when a < b, 0
// when equal, positive when a > b.
int compareVersions(const QString &a, const QString &b);

} // namespace kiv
