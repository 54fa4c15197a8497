#pragma once
// The head of a request to the hand-off receiver's local endpoint: "METHOD SP
// target SP HTTP/1.x" and its headers. Pure: the network module reads heads
// with it too.
#include <QByteArray>

#include <optional>

namespace kiv {

struct LanHead
{
    QByteArray method;
    QByteArray path;
    qint64 contentLength = 0;
};

// Reads a request head (everything before the empty line). None when the
// request line or a header is malformed, the length is not a plain number
// or given twice differently, or the body comes in chunks.
std::optional<LanHead> parseLanHead(const QByteArray &head);

} // namespace kiv
