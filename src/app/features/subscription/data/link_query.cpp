/*
 * Writes query strings for share links. Values are percent-encoded per UTF-8 byte, parameters
 * without a value are dropped, and IPv6 hosts are bracketed.
 */
#include "features/subscription/data/link_query.h"

namespace kiv {

QString uriComponent(const QString &text)
{
    // Each kept ASCII byte is copied as is. Every other byte becomes %XX in upper-case hex, so "é"
    // (C3 A9) becomes "%C3%A9" and a space becomes "%20".
    static const char hex[] = "0123456789ABCDEF";
    const QByteArray utf8 = text.toUtf8();
    QString out;
    out.reserve(utf8.size());
    for (const char ch : utf8) {
        const auto c = static_cast<unsigned char>(ch);
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '_' || c == '.' || c == '!' || c == '~' || c == '*' || c == '\'' || c == '(' ||
                          c == ')';
        if (keep) {
            out += QLatin1Char(char(c));
        } else {
            out += QLatin1Char('%');
            out += QLatin1Char(hex[c >> 4]);
            out += QLatin1Char(hex[c & 0xF]);
        }
    }
    return out;
}

QString queryText(const LinkQuery &query)
{
    QString out;
    for (const auto &[key, value] : query) {
        // An absent or empty value is skipped, and "&" goes only between written pairs, so no
        // leading or doubled separators appear.
        if (!value || value->isEmpty())
            continue;
        if (!out.isEmpty())
            out += QLatin1Char('&');
        out += key;
        out += QLatin1Char('=');
        out += uriComponent(*value);
    }
    return out;
}

std::optional<QString> queryValue(const LinkQuery &query, const QString &key)
{
    // The first matching key wins. A key that is present without a value gives none, just like a
    // missing key.
    for (const auto &[k, value] : query) {
        if (k == key)
            return value;
    }
    return std::nullopt;
}

QString hostPart(const QString &host)
{
    // "::1" becomes "[::1]", while "example.org" stays as it is.
    return host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
}

} // namespace kiv
