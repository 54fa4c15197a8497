#pragma once
#include <QObject>
#include <QString>

#include <memory>

namespace kiv::platform {

// One instance per user logon. The first start holds the lock for the life of
// the process; a later start hands its link over and asks the first to show
// its window.
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    // `key` names the lock; tests give their own.
    explicit SingleInstance(const QString &key, QObject *parent = nullptr);
    ~SingleInstance() override;

    // True when this process is the first instance (it then holds the lock);
    // also serves later starts (claim() then serve()).
    bool acquire();

    // Only the check: true when this process is the first instance. Later
    // starts are answered once serve() listens, so the window need not wait.
    bool claim();
    void serve();

    // Second instance: asks the first to bring its window to the front.
    // Returns whether a first instance was reached; waits a little for one
    // that holds the lock but does not listen yet.
    bool raiseFirst();

Q_SIGNALS:
    // First instance: a later start asked for the window.
    void raiseRequested();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// Writes the link of a second start, as UTF-8, replacing an earlier file
// atomically. Failures are silent: the link is then lost, nothing else.
bool writeLinkHandoff(const QString &link);

} // namespace kiv::platform
