#pragma once
// The service's signed remote configuration: releases per platform, one
// announcement and push messages.
#include "core/json.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>

namespace kiv {

// A remote configuration that cannot be used: unreadable, wrong types or no
// valid signature.
class RemoteConfigError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

struct RemoteRelease
{
    QString version;
    QString minVersion;
    QString url; // may hold "{abi}"
    QString notes;
    QString sha256;
    qint64 rollout = 100;

    // Throws RemoteConfigError for a member of the wrong type.
    static RemoteRelease fromJson(const Json &object);
    bool operator==(const RemoteRelease &) const = default;
};

struct RemoteAnnouncement
{
    QString id;
    QString text;
    bool warning = false;
    std::optional<qint64> until; // Unix seconds
    std::optional<qint64> from;
    QStringList platforms;
    QString maxVersion;

    static RemoteAnnouncement fromJson(const Json &object);
    // Within its time window at `nowSec` (Unix seconds).
    bool active(qint64 nowSec) const;
    bool active() const;
    bool matches(const QString &currentVersion) const;
    bool operator==(const RemoteAnnouncement &) const = default;
};

struct RemotePush
{
    QString id;
    QString title = QStringLiteral("kiv");
    QString text;
    QString url;
    qint64 at = 0;
    std::optional<qint64> until;
    QStringList platforms;
    QString maxVersion;
    QString provider;
    QString version;
    QStringList regions;
    qint64 activeDays = 0;
    QString button;

    static RemotePush fromJson(const Json &object);
    // Times in Unix seconds; `locale` like "ru_RU".
    bool matches(const QString &platform, const QString &version, const QStringList &providerIds, qint64 now,
                 qint64 lastActive, const QString &locale) const;
    bool operator==(const RemotePush &) const = default;
};

struct RemoteConfig
{
    QMap<QString, RemoteRelease> releases;
    std::optional<RemoteAnnouncement> announcement;
    QList<RemotePush> pushes;

    // Throws RemoteConfigError for text that is not a JSON object or holds wrong types.
    static RemoteConfig parse(const QString &text);
    bool operator==(const RemoteConfig &) const = default;
};

} // namespace kiv
