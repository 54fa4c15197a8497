/*
 * Turns the text before a request's blank line into method, path and body length, and refuses
 * anything it cannot read in only one way. The request line is split on single spaces and the
 * query is cut from the target. Headers are scanned only for the body length and for a chunked
 * body; a chunked body makes the whole head fail.
 */
#include "features/subscription/data/handoff/lan_head.h"

#include <QList>

namespace kiv {

namespace {

bool plainNumber(const QByteArray &text, qint64 &out)
{
    // At most 18 digits, so even 999999999999999999 fits in qint64 and the loop below cannot
    // overflow.
    if (text.isEmpty() || text.size() > 18)
        return false;
    qint64 v = 0;
    for (char ch : text) {
        if (ch < '0' || ch > '9')
            return false;
        v = v * 10 + (ch - '0');
    }
    out = v;
    return true;
}

bool token(const QByteArray &s)
{
    if (s.isEmpty())
        return false;
    for (char ch : s)
        if (ch <= ' ' || ch >= 127)
            return false;
    return true;
}

} // namespace

std::optional<LanHead> parseLanHead(const QByteArray &head)
{
    const QList<QByteArray> lines = head.split('\n');
    if (lines.isEmpty())
        return std::nullopt;
    auto strip = [](QByteArray line) {
        if (line.endsWith('\r'))
            line.chop(1);
        return line;
    };
    // Exactly three parts are required, so a double or trailing space adds an empty part and the
    // head is refused.
    const QList<QByteArray> first = strip(lines.first()).split(' ');
    if (first.size() != 3 || !token(first[0]) || !first[1].startsWith('/') || !token(first[1]) ||
        !(first[2] == "HTTP/1.1" || first[2] == "HTTP/1.0"))
        return std::nullopt;
    LanHead h;
    h.method = first[0];
    const qsizetype q = first[1].indexOf('?');
    h.path = q < 0 ? first[1] : first[1].left(q);
    std::optional<qint64> length;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = strip(lines[i]);
        if (line.isEmpty())
            continue;
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0 || !token(line.left(colon)))
            return std::nullopt;
        const QByteArray name = line.left(colon).toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "transfer-encoding")
            return std::nullopt;
        if (name == "content-length") {
            qint64 v = 0;
            // A repeated Content-Length passes only with the same value: 5 and 5 give 5, while 5
            // and 6 refuse the head.
            if (!plainNumber(value, v) || (length && *length != v))
                return std::nullopt;
            length = v;
        }
    }
    h.contentLength = length.value_or(0);
    return h;
}

} // namespace kiv
