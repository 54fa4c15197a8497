#pragma once
// The traffic counters in the Xray core's metrics document.
#include <QByteArray>
#include <QtGlobal>

#include <optional>

namespace kiv {

struct TrafficTotals
{
    qint64 up = 0;
    qint64 down = 0;
};

// Sums "uplink" and "downlink" of every outbound under "stats" → "outbound"
// except "dns-out", "direct" and "block". None when the body is not a JSON
// object.
std::optional<TrafficTotals> parseTraffic(const QByteArray &body);

} // namespace kiv
