/*
 * Reads the hand-off file once and removes it. On Windows the path is checked through QFileInfo;
 * elsewhere the file is opened with O_NOFOLLOW and the open descriptor is checked. Both remove
 * whatever stands at the path when it is not a plain file. Both return bytes only once the file's
 * removal has succeeded.
 */
#include "core/vpn/handoff_file.h"

#include <QFile>

#include <algorithm>

#ifdef Q_OS_WIN
#include <QFileInfo>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kiv {

#ifdef Q_OS_WIN

std::optional<QByteArray> readHandoffFile(const QString &path, qint64 maxBytes)
{
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return std::nullopt;
    // A link or non-file is removed unread; here the check is made on the path, not on an open
    // handle.
    if (!info.isFile() || info.isSymLink()) {
        QFile::remove(path);
        return std::nullopt;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.read(maxBytes);
    file.close();
    if (!QFile::remove(path))
        return std::nullopt;
    return bytes;
}

#else

std::optional<QByteArray> readHandoffFile(const QString &path, qint64 maxBytes)
{
    const QByteArray name = QFile::encodeName(path);
    // Non-blocking, so a FIFO cannot wait for a writer; never through a link.
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        // ELOOP: a symbolic link stands there.
        if (errno == ELOOP)
            ::unlink(name.constData());
        return std::nullopt;
    }
    struct stat st = {};
    // Checked on the open descriptor, so what is read is what was checked; a FIFO, a device or
    // another user's file is unlinked.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        ::unlink(name.constData());
        return std::nullopt;
    }
    QByteArray bytes;
    // Sized by the smaller of maxBytes and the size fstat reported: with 4096 and 100 it reads at
    // most 100. A file that shrank meanwhile is cut back by truncate(got).
    bytes.resize(static_cast<qsizetype>(std::min<qint64>(maxBytes, st.st_size)));
    qsizetype got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, static_cast<size_t>(bytes.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        // 0 is end of file; any other error stops the loop and keeps what was read so far.
        if (n <= 0)
            break;
        got += n;
    }
    ::close(fd);
    bytes.truncate(got);
    if (::unlink(name.constData()) != 0)
        return std::nullopt;
    return bytes;
}

#endif

} // namespace kiv
