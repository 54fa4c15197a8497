#pragma once
// The link hand-off file a second start leaves for the running program.
#include <QByteArray>
#include <QString>

#include <optional>

namespace kiv {

// Takes the file at `path`: its first `maxBytes` bytes when it is a regular
// file of this user, and the file is removed either way. Never waits: a
// FIFO, device or symbolic link in its place is removed unread. None when
// there is nothing there or it cannot be taken.
std::optional<QByteArray> readHandoffFile(const QString &path, qint64 maxBytes);

} // namespace kiv
