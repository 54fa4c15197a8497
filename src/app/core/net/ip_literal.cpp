/*
 * Turns address text into 16 bytes and back. parse simplifies the text, tries IPv6 (with an
 * optional "%scope") when it holds a colon and IPv4 otherwise; readIpv6 and readIpv4 read each
 * part through readNumber, and readIpv6 hands an IPv4 tail to readIpv4. An IPv4 address sits in
 * the last four bytes with m_ipv4 set, so ipv4(), the loopback and link-local tests and toString
 * all read one layout for both families, and toString rebuilds the shortest IPv6 text from the
 * bytes.
 */
#include "core/net/ip_literal.h"

#include <QByteArray>

#include <charconv>
#include <cstring>

namespace kiv::net {

namespace {

bool isAsciiSpace(char c)
{
    // Tab, line feed, vertical tab, form feed and carriage return all lie between '\t' and '\r',
    // the set isspace takes in the C locale.
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// An unsigned number as strtoull reads one: white space and a "+" before it
// are skipped; base 0 takes "0x" as hexadecimal, "0b" as binary and a leading
// zero as octal; base 16 also takes a "0x". None without digits or on
// overflow; `end` is set past the digits.
std::optional<quint64> readNumber(const char *p, const char *stop, int base, const char **end)
{
    while (p < stop && isAsciiSpace(*p))
        ++p;
    // A minus sign is refused outright, where strtoull would accept it and negate the value.
    if (p >= stop || *p == '-')
        return std::nullopt;
    if (*p == '+')
        ++p;
    if (p < stop && isDigit(*p)) {
        if (*p == '0' && p + 1 < stop) {
            // OR-ing 0x20 lowers an ASCII letter, so "0X" and "0B" count too; with base 16, "0b12"
            // keeps base 16 and reads as 0xb12.
            const char next = char(p[1] | 0x20);
            if (next == 'b' && (base == 0 || base == 2)) {
                base = 2;
                p += 2;
            } else if (next == 'x' && (base == 0 || base == 16)) {
                base = 16;
                p += 2;
            } else if (base == 0) {
                base = 8;
            }
        } else if (base == 0) {
            // Reached for a lone "0", which reads as octal zero, and for text not starting with
            // '0', such as "17", which reads as decimal.
            base = *p == '0' ? 8 : 10;
        }
    }
    // Without a digit, base 0 is still unresolved, and a prefix at the very end leaves nothing to
    // read.
    if (base == 0 || p >= stop)
        return std::nullopt;
    quint64 value = 0;
    const auto result = std::from_chars(p, stop, value, base);
    // from_chars reports out-of-range past 64 bits, and a pointer that did not move means a prefix
    // such as "0x" with no digit after it.
    if (result.ec != std::errc{} || result.ptr == p)
        return std::nullopt;
    *end = result.ptr;
    return value;
}

// The dotted forms inet_aton takes: a.b.c.d, a.b.c (c 16 bits), a.b (b 24
// bits) and a (32 bits). Inside IPv6, a part may not start with a zero
// unless it is one.
bool readIpv4(const char *p, quint32 &out, bool leadingZero)
{
    const char *const stop = p + std::strlen(p);
    quint32 address = 0;
    for (int dots = 0; dots < 4; ++dots) {
        // With leadingZero false, parts such as "01" or "0x1" are refused, while "0" alone still
        // passes.
        if (!leadingZero && *p == '0' && p[1] != '.' && p[1] != '\0')
            return false;
        const char *end = nullptr;
        const std::optional<quint64> read = readNumber(p, stop, 0, &end);
        if (!read || *read > 0xffffffffu)
            return false;
        const quint32 part = quint32(*read);
        // A part is last when no dot follows it, or when it is the fourth.
        const bool last = *end != '.' || dots == 3;
        // The last part fills what the earlier ones leave.
        const int bits = last ? 32 - 8 * dots : 8;
        if (bits < 32 && (part >> bits) != 0)
            return false;
        address = bits == 32 ? part : (address << bits) | part;
        if (last) {
            // Trailing text, or a fifth part after the fourth, ends the read here.
            if (*end != '\0')
                return false;
            out = address;
            return true;
        }
        p = end + 1;
    }
    return false;
}

bool readIpv6(const QByteArray &text, std::array<quint8, 16> &out)
{
    const char *const begin = text.constData();
    const qsizetype length = text.size();
    const char *const stop = begin + length + 1; // the terminating zero counts
    int colons = 0;
    int dots = 0;
    for (const char *c = begin; *c; ++c) {
        colons += *c == ':';
        dots += *c == '.';
    }
    // An IPv4 tail is a whole dotted quad.
    if (dots != 0 && dots != 3)
        return false;
    out.fill(0);
    if (colons == 2 && length == 2)
        return true;
    // zeroWords is how many words a "::" stands for: k colons with the "::" inside write k words,
    // and a leading or trailing one writes one fewer, so "1::2" leaves 6 and "::1" leaves 7;
    // without a "::" the value goes unused.
    int zeroWords = 0;
    if ((length >= 2 && begin[0] == ':' && begin[1] == ':') ||
        (length >= 2 && begin[length - 2] == ':' && begin[length - 1] == ':'))
        zeroWords = 9 - colons;
    else if (colons < 2 || colons > 7)
        return false;
    else
        zeroWords = 8 - colons;
    if (dots)
        --zeroWords;

    const char *p = begin;
    int pos = 0;
    while (pos < 15) {
        if (*p == ':') {
            // The one "::" stands for the zero words not written.
            if (zeroWords < 1)
                return false;
            // At the start no word has taken the first colon, so both colons of a leading "::" are
            // stepped over here.
            if (pos == 0 || pos == colons * 2) {
                if (p[0] == '\0' || p[1] != ':')
                    return false;
                ++p;
            }
            pos += zeroWords * 2;
            // Set to zero so a second "::" fails the check above.
            zeroWords = 0;
            ++p;
            continue;
        }
        const char *end = nullptr;
        const std::optional<quint64> word = readNumber(p, stop, 16, &end);
        // At most four hex digits keep each word within 16 bits.
        if (!word || end > p + 4)
            return false;
        if (*end == '.') {
            quint32 v4 = 0;
            // The tail must fill exactly the last four bytes, and readIpv4 reads to the text's
            // end, so nothing may follow it.
            if (pos != 12 || !readIpv4(p, v4, false))
                return false;
            out[12] = quint8(v4 >> 24);
            out[13] = quint8(v4 >> 16);
            out[14] = quint8(v4 >> 8);
            out[15] = quint8(v4);
            return true;
        }
        out[pos++] = quint8(*word >> 8);
        out[pos++] = quint8(*word);
        if (*end == '\0')
            break;
        if (*end != ':')
            return false;
        p = end + 1;
    }
    // Too few words without a "::", as in "1:2:3", stop short of 16.
    return pos == 16;
}

// Only ASCII below DEL reads as an address.
std::optional<QByteArray> asciiOf(QStringView text)
{
    QByteArray out;
    out.reserve(text.size());
    for (QChar c : text) {
        // Anything at or above DEL stops the read, so the narrowing to char below never loses
        // bits.
        if (c.unicode() >= 0x7f)
            return std::nullopt;
        out.append(char(c.unicode()));
    }
    return out;
}

QString dotted(quint32 v)
{
    return QString::number(v >> 24) + QLatin1Char('.') + QString::number((v >> 16) & 0xff) + QLatin1Char('.') +
           QString::number((v >> 8) & 0xff) + QLatin1Char('.') + QString::number(v & 0xff);
}

} // namespace

std::optional<IpLiteral> IpLiteral::parse(QStringView text)
{
    // simplified() drops space at both ends and folds inner runs of it to one space.
    const QString simple = text.toString().simplified();
    if (simple.isEmpty())
        return std::nullopt;
    IpLiteral out;
    // When the IPv6 read fails, the IPv4 read below fails too, since no IPv4 part can take a
    // colon.
    if (simple.contains(QLatin1Char(':'))) {
        // The scope after the last "%" is kept as written; "fe80::1%" gives an empty one, which
        // toString leaves out.
        const qsizetype percent = simple.lastIndexOf(QLatin1Char('%'));
        const QStringView address = percent < 0 ? QStringView(simple) : QStringView(simple).left(percent);
        const std::optional<QByteArray> ascii = asciiOf(address);
        if (ascii && readIpv6(*ascii, out.m_bytes)) {
            out.m_ipv4 = false;
            if (percent >= 0)
                out.m_scope = simple.mid(percent + 1);
            return out;
        }
    }
    const std::optional<QByteArray> ascii = asciiOf(simple);
    quint32 v4 = 0;
    if (!ascii || !readIpv4(ascii->constData(), v4, true))
        return std::nullopt;
    // The first twelve bytes stay zero from the member initializer, and m_ipv4 stays true.
    out.m_bytes[12] = quint8(v4 >> 24);
    out.m_bytes[13] = quint8(v4 >> 16);
    out.m_bytes[14] = quint8(v4 >> 8);
    out.m_bytes[15] = quint8(v4);
    return out;
}

std::optional<quint32> IpLiteral::ipv4() const
{
    const quint32 tail =
        quint32(m_bytes[12]) << 24 | quint32(m_bytes[13]) << 16 | quint32(m_bytes[14]) << 8 | quint32(m_bytes[15]);
    if (m_ipv4)
        return tail;
    for (int i = 0; i < 10; ++i) {
        if (m_bytes[i] != 0)
            return std::nullopt;
    }
    if (m_bytes[10] == 0xff && m_bytes[11] == 0xff)
        return tail;
    if (m_bytes[10] == 0 && m_bytes[11] == 0 && tail == 0)
        return 0;
    return std::nullopt;
}

bool IpLiteral::isLoopback() const
{
    if (const auto v4 = ipv4(); v4 && *v4 != 0)
        return (*v4 >> 24) == 127;
    for (int i = 0; i < 15; ++i) {
        if (m_bytes[i] != 0)
            return false;
    }
    return !m_ipv4 && m_bytes[15] == 1;
}

bool IpLiteral::isLinkLocal() const
{
    if (const auto v4 = ipv4(); v4 && *v4 != 0)
        return (*v4 >> 16) == 0xa9fe;
    // fe80::/10 spans first words fe80 to febf: the second byte's two top bits must be 10, so fec0
    // fails.
    return !m_ipv4 && m_bytes[0] == 0xfe && (m_bytes[1] & 0xc0) == 0x80;
}

QString IpLiteral::toString() const
{
    if (m_ipv4)
        return dotted(*ipv4());
    const auto word = [this](int i) { return quint16(m_bytes[i] << 8 | m_bytes[i + 1]); };
    bool zeroHead = true;
    for (int i = 0; i < 10; ++i)
        zeroHead = zeroHead && m_bytes[i] == 0;
    const quint16 sixth = word(10);
    const bool tailZero = word(12) == 0 && m_bytes[14] == 0;
    QString out;
    // ::ffff:a.b.c.d and ::a.b.c.d keep the IPv4 tail, except ::0.0.0.x.
    const bool embedded = zeroHead && (sixth == 0xffff || (sixth == 0 && !tailZero));
    if (zeroHead && sixth == 0 && tailZero && m_bytes[15] == 0) {
        out = QStringLiteral("::");
    } else {
        // The first longest run of two or more zero words becomes "::".
        int runStart = -1;
        // runLength starts at 1 and must be beaten strictly, so a lone zero word stays "0" and, of
        // equal runs, the first wins.
        int runLength = 1;
        for (int i = 0; i < 8;) {
            if (word(2 * i) != 0) {
                ++i;
                continue;
            }
            int j = i;
            while (j < 8 && word(2 * j) == 0)
                ++j;
            if (j - i > runLength) {
                runStart = i;
                runLength = j - i;
            }
            i = j;
        }
        for (int i = 0; i < 8; ++i) {
            if (i == runStart) {
                // Past index 0 the previous word has already written its ':', so one more makes
                // "::"; a run ending at word 7 leaves the text ending in "::".
                out += i == 0 ? QStringLiteral("::") : QStringLiteral(":");
                i += runLength - 1;
                continue;
            }
            // A run that reaches into the tail leaves only its last word, in hex.
            if (i == 6 && embedded) {
                out += dotted(quint32(word(12)) << 16 | word(14));
                break;
            }
            // QString::number writes lowercase hex without leading zeros.
            out += QString::number(word(2 * i), 16);
            if (i != 7)
                out += QLatin1Char(':');
        }
    }
    if (!m_scope.isEmpty())
        out += QLatin1Char('%') + m_scope;
    return out;
}

} // namespace kiv::net
