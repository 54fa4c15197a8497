#include "platform/single_instance.h"

#include "platform/user_dirs.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QSaveFile>
#include <QThread>

#ifdef Q_OS_WIN
#include "platform/win/single_instance_win.h"

#include <QLocalServer>
#include <QLocalSocket>
#else
#include "platform/unix_local_socket.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace kiv::platform {

struct SingleInstance::Impl
{
    QString key;
#ifdef Q_OS_WIN
    QLocalServer server;
    win::NamedMutex mutex;
#else
    // A plain socket rather than QLocalServer: the first instance listens
    // from its start, and Qt Network is not worth loading for that.
    UnixLocalServer server;
    int lockFd = -1;
#endif

    QString socketName() const
    {
#ifdef Q_OS_WIN
        return key;
#else
        const QString dir = userTempDir();
        // Without a private folder there is no safe place for the socket.
        return dir.isEmpty() ? QString() : dir + QLatin1Char('/') + key + QStringLiteral(".sock");
#endif
    }
};

SingleInstance::SingleInstance(const QString &key, QObject *parent) : QObject(parent), d(std::make_unique<Impl>())
{
    d->key = key;
}

SingleInstance::~SingleInstance()
{
    d->server.close();
#ifndef Q_OS_WIN
    if (d->lockFd >= 0)
        ::close(d->lockFd);
#endif
}

bool SingleInstance::acquire()
{
    if (!claim())
        return false;
    serve();
    return true;
}

bool SingleInstance::claim()
{
#ifdef Q_OS_WIN
    if (!d->mutex.create(QStringLiteral("Local\\") + d->key))
        return false;
#else
    const QString dir = userTempDir();
    if (!dir.isEmpty()) {
        const QByteArray path = QFile::encodeName(dir + QLatin1Char('/') + d->key + QStringLiteral(".lock"));
        // Close-on-exec, so the cores we start never inherit the lock.
        d->lockFd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (d->lockFd >= 0 && ::flock(d->lockFd, LOCK_EX | LOCK_NB) != 0) {
            ::close(d->lockFd);
            d->lockFd = -1;
            return false;
        }
    }
#endif
    return true;
}

void SingleInstance::serve()
{
    if (d->server.isListening())
        return;
        // We hold the lock, so a socket left by a crashed first instance is stale.
#ifdef Q_OS_WIN
    QLocalServer::removeServer(d->socketName());
    d->server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&d->server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *s = d->server.nextPendingConnection()) {
            connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
            s->disconnectFromServer();
            Q_EMIT raiseRequested();
        }
    });
    d->server.listen(d->socketName());
#else
    // (listen() replaces it.)
    d->server.listen(d->socketName(), [this] { Q_EMIT raiseRequested(); });
#endif
}

bool SingleInstance::raiseFirst()
{
#ifdef Q_OS_WIN
    win::raiseWindow(QStringLiteral("kiv"));
#endif
    const QDeadlineTimer deadline(5000);
#ifndef Q_OS_WIN
    const QString name = d->socketName();
    if (name.isEmpty())
        return false;
    for (;;) {
        const UnixConnect result = unixConnectOnce(name, int(qMax<qint64>(deadline.remainingTime(), 0)));
        if (result == UnixConnect::Connected)
            return true;
        // A first instance still starting has no socket yet, or a stale one.
        if (result != UnixConnect::NotListening || deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
#else
    for (;;) {
        QLocalSocket s;
        s.connectToServer(d->socketName());
        if (s.waitForConnected(int(qMax<qint64>(deadline.remainingTime(), 0)))) {
            s.disconnectFromServer();
            return true;
        }
        // A first instance still starting has no socket yet, or a stale one.
        const bool starting =
            s.error() == QLocalSocket::ServerNotFoundError || s.error() == QLocalSocket::ConnectionRefusedError;
        if (!starting || deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
#endif
}

bool writeLinkHandoff(const QString &link)
{
    const QString path = linkHandoffPath();
    if (path.isEmpty())
        return false;
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    f.write(link.toUtf8());
    return f.commit();
}

} // namespace kiv::platform
