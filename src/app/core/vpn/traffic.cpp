/*
 * Parses the metrics JSON and sums each outbound's uplink and downlink counters, skipping the
 * three named outbounds. The sums stop at the qint64 limits instead of overflowing. A JSON object
 * with no stats or outbound object gives zero totals, not none.
 */
#include "core/vpn/traffic.h"

#include "core/json.h"

#include <cmath>
#include <limits>

namespace kiv {

namespace {

constexpr qint64 kMax = std::numeric_limits<qint64>::max();

// A missing or non-numeric value counts 0; a fraction is cut; values beyond
// the range are held at its ends.
qint64 counter(const Json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end())
        return 0;
    qint64 v = 0;
    // jsonInt64 is tried first; an unsigned value that gets past it is taken as too large and held
    // at the maximum.
    if (jsonInt64(*it, v))
        return v;
    if (it->is_number_unsigned())
        return kMax;
    if (it->is_number_float()) {
        const double d = std::trunc(it->get<double>());
        if (!std::isfinite(d))
            return 0;
        // 9.2e18 lies just below 2^63 (about 9.22e18), so the cast below stays in range: 1.5e19
        // gives the maximum and 3.7 gives 3.
        if (d >= 9.2e18)
            return kMax;
        if (d <= -9.2e18)
            return std::numeric_limits<qint64>::min();
        return static_cast<qint64>(d);
    }
    return 0;
}

qint64 saturatingAdd(qint64 a, qint64 b)
{
    constexpr qint64 kMin = std::numeric_limits<qint64>::min();
    // With a = kMax - 5 and b = 10, a > kMax - 10, so the sum is held at kMax rather than
    // wrapping.
    if (b > 0 && a > kMax - b)
        return kMax;
    if (b < 0 && a < kMin - b)
        return kMin;
    return a + b;
}

} // namespace

std::optional<TrafficTotals> parseTraffic(const QByteArray &body)
{
    const Json doc = parseJson(body.toStdString());
    if (!doc.is_object())
        return std::nullopt;
    TrafficTotals totals;
    const auto stats = doc.find("stats");
    if (stats == doc.end() || !stats->is_object())
        return totals;
    const auto outbound = stats->find("outbound");
    if (outbound == stats->end() || !outbound->is_object())
        return totals;
    for (auto it = outbound->begin(); it != outbound->end(); ++it) {
        // A non-object entry is skipped too, so it adds nothing.
        if (it.key() == "dns-out" || it.key() == "direct" || it.key() == "block" || !it->is_object())
            continue;
        totals.up = saturatingAdd(totals.up, counter(*it, "uplink"));
        totals.down = saturatingAdd(totals.down, counter(*it, "downlink"));
    }
    return totals;
}

} // namespace kiv
