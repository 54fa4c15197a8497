#pragma once
// An IP address written as text, read the way the socket layer reads one:
// IPv4 also in its short and numeric forms ("127.1", "0x7f.1", "0177.0.0.1",
// "2130706433"), IPv6 with an embedded IPv4 tail and an optional "%scope".
// Space around the text is ignored. Needs no network library.
#include <QString>
#include <QStringView>

#include <array>
#include <optional>

namespace kiv::net {

class IpLiteral
{
public:
    // None when `text` is no IPv4 or IPv6 address.
    static std::optional<IpLiteral> parse(QStringView text);

    bool isIPv4() const { return m_ipv4; }
    bool isIPv6() const { return !m_ipv4; }
    // The IPv4 address, also of an IPv6 address that maps one (::ffff:a.b.c.d)
    // and 0 for "::"; none for any other IPv6 address.
    std::optional<quint32> ipv4() const;
    // 127/8 (also mapped into IPv6) or ::1.
    bool isLoopback() const;
    // 169.254/16 (also mapped into IPv6) or fe80::/10.
    bool isLinkLocal() const;
    // The canonical text: a dotted quad, or IPv6 in its shortest form with the
    // scope after a "%".
    QString toString() const;

private:
    IpLiteral() = default;

    std::array<quint8, 16> m_bytes{}; // IPv4 in the last four, big-endian
    bool m_ipv4 = true;
    QString m_scope;
};

inline bool isIpLiteral(QStringView text)
{
    return IpLiteral::parse(text).has_value();
}

} // namespace kiv::net
