#pragma once
// A subscription's traffic and term, from the provider's
// "subscription-userinfo" header.
#include "core/json.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace kiv {

class UserInfo
{
public:
    UserInfo() = default;
    UserInfo(qint64 upload, qint64 download, qint64 total, qint64 expire)
        : m_upload(upload), m_download(download), m_total(total), m_expire(expire)
    {
    }

    qint64 upload() const { return m_upload; }
    qint64 download() const { return m_download; }
    // 0: unlimited or not given.
    qint64 total() const { return m_total; }
    // Unix seconds; 0 or less: no expiry.
    qint64 expire() const { return m_expire; }

    // No header gives all zeros; each number missing or too large gives 0.
    static UserInfo parse(const std::optional<QString> &header);
    // {"u","d","t","e"}; a missing or null member is 0, any other non-integer fails.
    static std::optional<UserInfo> fromJson(const Json &json);
    Json toJson() const;

    // (upload + download) / total clamped to 0..1; 0 without a total.
    double usedFraction() const;
    // upload + download, saturated instead of overflowing.
    qint64 used() const;
    std::optional<QDateTime> expireDate() const;
    bool expired() const;
    bool expired(qint64 nowMs) const;

    bool operator==(const UserInfo &) const = default;

private:
    qint64 m_upload = 0;
    qint64 m_download = 0;
    qint64 m_total = 0;
    qint64 m_expire = 0;
};

} // namespace kiv
