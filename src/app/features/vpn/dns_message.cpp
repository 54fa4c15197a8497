/*
 * Builds the wire bytes of an A query and reads A records back out of a reply. buildDnsQuery
 * writes a 12-byte header followed by the question. parseDnsAnswer skips the header and the
 * questions, then walks the answer records, checking the remaining length before every read.
 */
#include "features/vpn/dns_message.h"

namespace kiv {

namespace {

void put16(QByteArray &out, quint16 v)
{
    out.append(static_cast<char>(v >> 8));
    out.append(static_cast<char>(v & 0xff));
}

quint16 read16(const QByteArray &data, qsizetype at)
{
    return static_cast<quint16>((static_cast<quint8>(data[at]) << 8) | static_cast<quint8>(data[at + 1]));
}

// The position just after the name that starts at `at`; the end of the data
// when the name runs past it.
qsizetype skipName(const QByteArray &data, qsizetype at)
{
    const qsizetype size = data.size();
    while (at < size) {
        // Each label starts with a length byte; 192 and above marks a two-byte compression
        // pointer, which ends the name.
        const quint8 len = static_cast<quint8>(data[at]);
        if (len == 0)
            return at + 1;
        if (len >= 192)
            return std::min(at + 2, size);
        at += 1 + len;
    }
    return size;
}

} // namespace

std::optional<QByteArray> buildDnsQuery(const QString &host)
{
    QString name = host;
    if (name.endsWith(QLatin1Char('.')))
        name.chop(1);
    QByteArray question;
    // "example.com." becomes 7 example 3 com 0, 13 bytes; an empty host splits into one empty
    // label and is refused.
    for (const QString &label : name.split(QLatin1Char('.'))) {
        const QByteArray bytes = label.toUtf8();
        if (bytes.isEmpty() || bytes.size() > 63)
            return std::nullopt;
        question.append(static_cast<char>(bytes.size()));
        question.append(bytes);
    }
    question.append('\0');
    if (question.size() > 255)
        return std::nullopt;

    QByteArray out;
    out.reserve(12 + question.size() + 4);
    put16(out, 0);      // ID
    put16(out, 0x0100); // recursion desired
    put16(out, 1);      // QDCOUNT
    put16(out, 0);
    put16(out, 0);
    put16(out, 0);
    out.append(question);
    put16(out, 1); // A
    put16(out, 1); // IN
    return out;
}

QStringList parseDnsAnswer(const QByteArray &message)
{
    QStringList out;
    const qsizetype size = message.size();
    if (size < 12)
        return out;
    const int questions = read16(message, 4);
    const int answers = read16(message, 6);
    qsizetype at = 12;
    for (int i = 0; i < questions && at < size; ++i)
        at = skipName(message, at) + 4;
    // Each record needs 10 bytes after its name: type, class, a 4-byte TTL, then the data length
    // at offset 8.
    for (int read = 0; read < answers && size - at >= 10; ++read) {
        at = skipName(message, at);
        if (size - at < 10)
            break;
        const quint16 type = read16(message, at);
        const quint16 rdLength = read16(message, at + 8);
        const qsizetype data = at + 10;
        if (type == 1 && rdLength == 4 && size - data >= 4) {
            out << QStringLiteral("%1.%2.%3.%4")
                       .arg(static_cast<quint8>(message[data]))
                       .arg(static_cast<quint8>(message[data + 1]))
                       .arg(static_cast<quint8>(message[data + 2]))
                       .arg(static_cast<quint8>(message[data + 3]));
        }
        // Records of other types are stepped over by their data length; a length that runs past
        // the end stops the loop at its condition.
        at = data + rdLength;
    }
    return out;
}

} // namespace kiv
