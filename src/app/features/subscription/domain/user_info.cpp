/*
 * Reads usage numbers from the provider header by regex and from the stored {"u","d","t","e"}
 * record, and writes them back. It derives used traffic, its share of the total and the expiry
 * state, and guards each of these against 64-bit overflow.
 */
#include "features/subscription/domain/user_info.h"

#include <QRegularExpression>

#include <limits>

namespace kiv {

namespace {

// Returns 0 when the key is absent or its digits do not fit in qint64, since toLongLong then
// fails.
qint64 headerNumber(const QString &header, const QRegularExpression &re)
{
    const auto m = re.match(header);
    if (!m.hasMatch())
        return 0;
    bool ok = false;
    const qint64 v = m.capturedView(1).toLongLong(&ok);
    return ok ? v : 0;
}

bool readMember(const Json &json, const char *key, qint64 &out)
{
    const auto it = json.find(key);
    if (it == json.end() || it->is_null()) {
        out = 0;
        return true;
    }
    return jsonInt64(*it, out);
}

} // namespace

UserInfo UserInfo::parse(const std::optional<QString> &header)
{
    if (!header)
        return {};
    // Static, so each pattern is compiled once. Each key is matched on its own, so order in the
    // header does not matter, and "upload = 5" reads like "upload=5".
    static const QRegularExpression up(QStringLiteral("upload\\s*=\\s*(\\d+)"));
    static const QRegularExpression down(QStringLiteral("download\\s*=\\s*(\\d+)"));
    static const QRegularExpression total(QStringLiteral("total\\s*=\\s*(\\d+)"));
    static const QRegularExpression expire(QStringLiteral("expire\\s*=\\s*(\\d+)"));
    return UserInfo(headerNumber(*header, up), headerNumber(*header, down), headerNumber(*header, total),
                    headerNumber(*header, expire));
}

std::optional<UserInfo> UserInfo::fromJson(const Json &json)
{
    if (!json.is_object())
        return std::nullopt;
    UserInfo info;
    if (!readMember(json, "u", info.m_upload) || !readMember(json, "d", info.m_download) ||
        !readMember(json, "t", info.m_total) || !readMember(json, "e", info.m_expire))
        return std::nullopt;
    return info;
}

Json UserInfo::toJson() const
{
    Json j = Json::object();
    j["u"] = m_upload;
    j["d"] = m_download;
    j["t"] = m_total;
    j["e"] = m_expire;
    return j;
}

qint64 UserInfo::used() const
{
    qint64 sum = 0;
    // Overflow needs both terms to have the same sign, so a positive upload means the true sum is
    // above the maximum. For example, max plus 1 saturates to max.
    if (__builtin_add_overflow(m_upload, m_download, &sum))
        return m_upload > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    return sum;
}

double UserInfo::usedFraction() const
{
    if (m_total <= 0)
        return 0.0;
    // In floating point: the sum of two counters may not fit in 64 bits.
    const double f = (double(m_upload) + double(m_download)) / double(m_total);
    // The negated test also maps a negative result from negative counters to 0.
    if (!(f > 0.0))
        return 0.0;
    return f > 1.0 ? 1.0 : f;
}

std::optional<QDateTime> UserInfo::expireDate() const
{
    if (m_expire < 1)
        return std::nullopt;
    // The clamp keeps seconds * 1000 from overflowing; a larger expire gives the latest
    // representable date instead of wrapping.
    constexpr qint64 maxSeconds = std::numeric_limits<qint64>::max() / 1000;
    const qint64 seconds = m_expire > maxSeconds ? maxSeconds : m_expire;
    return QDateTime::fromMSecsSinceEpoch(seconds * 1000).toLocalTime();
}

bool UserInfo::expired(qint64 nowMs) const
{
    if (m_expire < 1)
        return false;
    // A value too large to convert to milliseconds is treated as never expiring, in line with
    // expireDate's far-future clamp.
    if (m_expire > std::numeric_limits<qint64>::max() / 1000)
        return false;
    return m_expire * 1000 < nowMs;
}

bool UserInfo::expired() const
{
    return expired(QDateTime::currentMSecsSinceEpoch());
}

} // namespace kiv
