#pragma once
// The OS keychain's requests run on one thread of their own, with its own
// event loop: a request takes many D-Bus steps, and on the GUI thread each of
// them would wait for the loop between the window's first frames.
#include <QByteArray>
#include <QFuture>
#include <QString>

#include <functional>

namespace kiv::keychain {

struct Answer
{
    bool ok = false;
    bool notFound = false; // no entry under the name (not an error of the keychain)
    QString error;         // why the request failed, when it did
    QByteArray data;
};

// Both return at once; the answer arrives in the future. Callable from any
// thread. An answer always arrives, a failed one when the thread has stopped.
QFuture<Answer> read(const QString &service, const QString &entry);
QFuture<Answer> write(const QString &service, const QString &entry, const QByteArray &data);

// Whether the keychain module is loaded; loads it when it is not yet.
bool moduleLoaded();

// Runs `next` on the keychain's thread once the requests made before it
// have started: their libraries are loaded by then. At once, on the calling
// thread, when there is no keychain.
void afterStarts(std::function<void()> next);

} // namespace kiv::keychain
