#pragma once
// The DNS wire format (RFC 1035) of the one query and answer we need: an A
// lookup of a server's host name.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace kiv {

// One recursive A/IN query with ID 0. None for a name that cannot be written
// as labels (an empty label, a label over 63 bytes, a name over 255 bytes);
// a trailing dot is dropped first.
std::optional<QByteArray> buildDnsQuery(const QString &host);

// The IPv4 addresses of the answer's A records, in answer order. Never reads
// past the data, whatever the message claims.
QStringList parseDnsAnswer(const QByteArray &message);

} // namespace kiv
