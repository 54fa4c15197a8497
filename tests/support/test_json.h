#pragma once
// QCOMPARE cannot take JSON values directly; compare their compact text.
#include "core/json.h"

#include <QString>

namespace kiv::test {
inline QString js(const Json &j) { return QString::fromStdString(j.dump()); }
} // namespace kiv::test
