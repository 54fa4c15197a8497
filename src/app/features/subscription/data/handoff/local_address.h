#pragma once
// Which local IPv4 address the hand-off receiver offers to senders on the
// same network.
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace kiv {

struct NetInterface
{
    QString name;
    // Addresses in the platform's order, as text.
    QStringList addresses;
    // The name people see; on Windows `name` is an internal one
    // ("ethernet_32769") and only this one names the adapter.
    QString humanName;
};

// The first private IPv4 address (192.168/16, 10/8 but not 10.10.14.x,
// 172.16/12) of the first interface that is not our own or another TUN
// adapter; loopback and link-local addresses are skipped.
std::optional<QString> localIp(const QList<NetInterface> &interfaces);

// The device's interfaces that are up, without loopback ones.
QList<NetInterface> systemInterfaces();

// Whether `address` is private IPv4 (10/8, 172.16/12, 192.168/16).
bool isPrivateIpv4(const QString &address);

} // namespace kiv
