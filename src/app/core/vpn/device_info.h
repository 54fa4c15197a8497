#pragma once
// What the device tells about itself in subscription downloads.
#include <QList>
#include <QString>

#include <utility>

namespace kiv {

struct DeviceInfo
{
    QString hwid;
    QString os;
    QString osVersion;
    QString model;
    QString version;

    // The entries in their fixed order: "hwid", "os", "osVersion", "model", "version".
    QList<std::pair<QString, QString>> entries() const;
    QString value(const QString &key) const;
};

// The hardware id: the first 32 lower-case hex digits of SHA-256 over a fixed
// prefix followed by the machine id.
QString hardwareId(const QString &machineId);

// The first blank-separated word of a version text.
QString firstWord(const QString &text);

} // namespace kiv
