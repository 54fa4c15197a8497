#pragma once
// JSON used for core configurations, stored records and backups: keys keep
// their insertion order.
#include <nlohmann/json.hpp>

#include <QString>

namespace kiv {

using Json = nlohmann::ordered_json;

inline std::string toStd(const QString &s) { return s.toStdString(); }
inline QString fromStd(const std::string &s) { return QString::fromStdString(s); }

// nlohmann reads non-negative integers as unsigned: accept both integer kinds
// within int64, nothing else (no floats, no texts).
inline bool jsonInt64(const Json &v, qint64 &out)
{
    if (v.is_number_integer() && !v.is_number_unsigned()) {
        out = v.get<std::int64_t>();
        return true;
    }
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return false;
        out = static_cast<qint64>(u);
        return true;
    }
    return false;
}

// Parses without throwing; a discarded value means "not JSON".
inline Json parseJson(const std::string &text)
{
    return Json::parse(text, nullptr, false);
}

} // namespace kiv
