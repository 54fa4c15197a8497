#pragma once
// A Unix-domain stream socket for the single-instance rule: the first
// instance listens, a later start connects once to ask for the window.
#include <QString>

#include <functional>
#include <memory>

class QSocketNotifier;

namespace kiv::platform {

#ifndef Q_OS_WIN

class UnixLocalServer
{
public:
    UnixLocalServer();
    UnixLocalServer(const UnixLocalServer &) = delete;
    UnixLocalServer &operator=(const UnixLocalServer &) = delete;
    ~UnixLocalServer();

    // Binds `path` (replacing a file left there), readable and writable by
    // the user alone, and calls `onConnection` once per connection, which
    // is closed at once. False when the socket cannot be made.
    bool listen(const QString &path, std::function<void()> onConnection);
    bool isListening() const { return m_fd >= 0; }
    // Stops listening and removes the socket file.
    void close();

private:
    void acceptAll();

    int m_fd = -1;
    QByteArray m_path;
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::function<void()> m_onConnection;
};

enum class UnixConnect {
    Connected,
    // Nothing listens at the path yet: no socket file, or a stale one.
    NotListening,
    Failed,
};

// One connection attempt to `path`, closed again at once.
UnixConnect unixConnectOnce(const QString &path, int timeoutMs);

#endif

} // namespace kiv::platform
