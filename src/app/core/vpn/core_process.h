#pragma once
// One running core: started from an executable, its output read as a stream
// and split into lines, its exit reported once, ended gently then forcibly.
// A core that floods its output cannot hold the loop: the output is read in
// bounded chunks, one per turn of the loop, and past a rate of lines only the
// newest are kept until the rate allows them out.
#include "core/clock.h"

#include <QCoro/QCoroTask>

#include <QObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>

#include <memory>

namespace kiv {

class CoreProcess : public QObject
{
    Q_OBJECT
public:
    CoreProcess();
    ~CoreProcess() override;

    // When set, the output is read and dropped instead of split into lines.
    void setDiscardOutput(bool discard) { m_discard = discard; }

    // Starts the program; completes once it runs. Throws EngineFailure with
    // the system's message when it cannot be started.
    QCoro::Task<> launch(QString program, QStringList args, QProcessEnvironment env);

    qint64 pid() const { return m_pid; }
    bool running() const { return m_running; }

    // Asks the process to end, waits up to `graceMs` on `clock`, then kills it;
    // completes once it has exited.
    QCoro::Task<> stop(std::shared_ptr<Clock> clock, qint64 graceMs);
    // Kills at once; the exit is still reported.
    void kill();

Q_SIGNALS:
    void line(const QString &text);
    void exited(int exitCode);
    void launchSettled();

public:
    // Lines let out at once in each second; the rest wait, newest kept.
    static constexpr int kLinesPerSecond = 500;
    static constexpr int kHeldLines = 500;

private:
    // Reads one bounded chunk; the rest waits for the next turn of the loop.
    void readChannel(QProcess::ProcessChannel channel, QByteArray &buffer);
    void readLater();
    void take(QByteArray &buffer);
    void hold(const QByteArray &lines);
    void releaseHeld();
    void say(QByteArray line);
    void flush(QByteArray &buffer);
    void onFinished(int exitCode);

    // Not owned by value: a running child outlives this object until reaped.
    QProcess *m_process;
    QByteArray m_out;
    QByteArray m_err;
    bool m_readPending = false;
    int m_budget = kLinesPerSecond;
    // Whole lines past the rate, raw, newest last.
    QByteArray m_held;
    // Renews the rate each second and lets held lines out.
    QTimer m_second;
    qint64 m_pid = 0;
    bool m_running = false;
    bool m_discard = false;
    enum class Launch { pending, started, failed } m_launch = Launch::pending;
};

} // namespace kiv
