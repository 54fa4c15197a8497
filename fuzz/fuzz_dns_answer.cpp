// DNS messages: any bytes parse without reading past them and give only
// IPv4 addresses; a query built here for a name from the input, answered with
// A records built from the input, gives back exactly those addresses.
#include "features/vpn/dns_message.h"
#include "fuzz_check.h"

#include <QHostAddress>

namespace {

void put16(QByteArray &out, int v)
{
    out.append(static_cast<char>((v >> 8) & 0xff));
    out.append(static_cast<char>(v & 0xff));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes = kiv::fuzz::bytesOf(data, size);
    for (const QString &a : kiv::parseDnsAnswer(bytes)) {
        QHostAddress ip;
        kiv::fuzz::check(ip.setAddress(a) && ip.protocol() == QAbstractSocket::IPv4Protocol, "not an IPv4 address");
    }

    // First line: a host name; the rest: four bytes per A record.
    const qsizetype eol = bytes.indexOf('\n');
    if (eol < 0)
        return 0;
    const auto query = kiv::buildDnsQuery(QString::fromUtf8(bytes.left(eol)));
    if (!query)
        return 0;
    kiv::fuzz::check(query->size() >= 12 + 1 + 4 && query->size() <= 12 + 255 + 4, "query of an impossible size");
    const QByteArray records = bytes.mid(eol + 1);
    const int count = int(records.size() / 4);
    QByteArray answer = *query;
    answer[2] = char(0x81);
    answer[3] = char(0x80);
    answer[6] = char(count >> 8);
    answer[7] = char(count & 0xff);
    QStringList expected;
    for (int i = 0; i < count; ++i) {
        put16(answer, 0xc00c); // the question's name
        put16(answer, 1);
        put16(answer, 1);
        answer.append(QByteArray(4, '\0')); // TTL
        put16(answer, 4);
        const QByteArray ip = records.mid(i * 4, 4);
        answer.append(ip);
        expected << QStringLiteral("%1.%2.%3.%4")
                        .arg(quint8(ip[0]))
                        .arg(quint8(ip[1]))
                        .arg(quint8(ip[2]))
                        .arg(quint8(ip[3]));
    }
    kiv::fuzz::check(kiv::parseDnsAnswer(answer) == expected, "the answer's addresses read back differently");
    return 0;
}
