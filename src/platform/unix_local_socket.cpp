/*
 * Unix-domain stream sockets built on raw POSIX calls. UnixLocalServer::listen binds a
 * non-blocking socket at a path. A QSocketNotifier wakes acceptAll on the event loop, which
 * accepts each pending connection, closes it at once and runs the callback. close removes the
 * notifier, descriptor and socket file, and listen and the destructor both call it.
 * unixConnectOnce is the client side: one blocking connect bounded by a send time-out, sorted into
 * Connected, NotListening or Failed.
 */
#include "platform/unix_local_socket.h"

#ifndef Q_OS_WIN

#include <QFile>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace kiv::platform {

namespace {

// False when the path does not fit a socket address.
bool addressOf(const QByteArray &path, sockaddr_un &addr)
{
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    // A path that exactly fills sun_path is refused, so the zeroing above always leaves a
    // terminating zero; a 20-byte path leaves sun_path[20] zero.
    if (path.isEmpty() || std::size_t(path.size()) >= sizeof addr.sun_path)
        return false;
    std::memcpy(addr.sun_path, path.constData(), std::size_t(path.size()));
    return true;
}

} // namespace

UnixLocalServer::UnixLocalServer() = default;

UnixLocalServer::~UnixLocalServer()
{
    close();
}

bool UnixLocalServer::listen(const QString &path, std::function<void()> onConnection)
{
    // Listening again first releases the previous socket and its file.
    close();
    const QByteArray native = QFile::encodeName(path);
    sockaddr_un addr;
    if (!addressOf(native, addr))
        return false;
    // Non-blocking, so accept in acceptAll fails with EAGAIN once the queue is empty instead of
    // stalling the event loop.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    ::unlink(native.constData());
    // Owner only before anyone can connect: connecting needs write access.
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0 ||
        ::chmod(native.constData(), S_IRUSR | S_IWUSR) != 0 || ::listen(fd, 16) != 0) {
        ::close(fd);
        ::unlink(native.constData());
        return false;
    }
    // State is set only after every step succeeded; on failure the server stays not listening.
    m_fd = fd;
    m_path = native;
    m_onConnection = std::move(onConnection);
    m_notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    // The notifier is the context object, so this connection ends when close resets it.
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [this] { acceptAll(); });
    return true;
}

void UnixLocalServer::acceptAll()
{
    for (;;) {
        // An accept failure other than EINTR, including an empty queue, ends this round until the
        // notifier fires again.
        const int c = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        ::close(c);
        // Connections carry no data; only their arrival is reported.
        if (m_onConnection)
            m_onConnection();
        // The callback may have closed the server.
        if (m_fd < 0)
            return;
    }
}

void UnixLocalServer::close()
{
    if (m_fd < 0)
        return;
    // The notifier goes before the descriptor is closed, so it never watches a closed fd.
    m_notifier.reset();
    ::close(m_fd);
    m_fd = -1;
    ::unlink(m_path.constData());
    m_path.clear();
}

UnixConnect unixConnectOnce(const QString &path, int timeoutMs)
{
    sockaddr_un addr;
    if (!addressOf(QFile::encodeName(path), addr))
        return UnixConnect::Failed;
    // Blocking socket: connect waits, bounded only by SO_SNDTIMEO.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return UnixConnect::Failed;
    // A full backlog makes connect wait; the send time-out bounds that.
    // (Zero would mean no limit at all.)
    timeoutMs = qMax(timeoutMs, 1);
    timeval tv{};
    // For example 1500 ms gives tv_sec 1 and tv_usec 500000.
    tv.tv_sec = timeoutMs / 1000;
    tv.tv_usec = (timeoutMs % 1000) * 1000;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr);
    } while (rc != 0 && errno == EINTR);
    // errno is taken before close can change it.
    const int error = rc == 0 ? 0 : errno;
    ::close(fd);
    if (rc == 0 || error == EISCONN)
        return UnixConnect::Connected;
    // ENOENT means no socket file and ECONNREFUSED a file with no listener; anything else, such as
    // a time-out, is Failed.
    return error == ENOENT || error == ECONNREFUSED ? UnixConnect::NotListening : UnixConnect::Failed;
}

} // namespace kiv::platform

#endif
