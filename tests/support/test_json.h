#pragma once
// QCOMPARE cannot take JSON values directly; compare their compact text.
#include "core/json.h"

#include <QString>
#include <QtGlobal>

namespace kiv::test {
inline QString js(const Json &j) { return QString::fromStdString(j.dump()); }

// JSON written in the test itself; a typo there stops the test at once.
inline Json J(const char *text)
{
    const Json j = parseJson(text);
    if (j.is_discarded())
        qFatal("bad JSON in test: %s", text);
    return j;
}
} // namespace kiv::test
