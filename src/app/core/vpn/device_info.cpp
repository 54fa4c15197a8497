/*
 * Lists the device fields as key/value pairs in a fixed order and looks one up by key. It also
 * derives the hardware id by hashing the machine id, and takes the first blank-separated word of a
 * text.
 */
#include "core/vpn/device_info.h"

#include <QCryptographicHash>

namespace kiv {

QList<std::pair<QString, QString>> DeviceInfo::entries() const
{
    return {{QStringLiteral("hwid"), hwid},
            {QStringLiteral("os"), os},
            {QStringLiteral("osVersion"), osVersion},
            {QStringLiteral("model"), model},
            {QStringLiteral("version"), version}};
}

QString DeviceInfo::value(const QString &key) const
{
    // A linear search over the five entries: an unknown key gives an empty string, the same as a
    // field that is empty.
    for (const auto &[k, v] : entries()) {
        if (k == key)
            return v;
    }
    return QString();
}

QString hardwareId(const QString &machineId)
{
    // Fixed for every installation: changing it changes every device's id.
    const QByteArray input = QByteArrayLiteral("kiv:") + machineId.toUtf8();
    // The SHA-256 hex form has 64 digits; left(32) keeps the first 32.
    return QString::fromLatin1(QCryptographicHash::hash(input, QCryptographicHash::Sha256).toHex().left(32));
}

QString firstWord(const QString &text)
{
    const QStringList words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return words.isEmpty() ? QString() : words.first();
}

} // namespace kiv
