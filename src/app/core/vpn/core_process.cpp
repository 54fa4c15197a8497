#include "core/vpn/core_process.h"

#include "core/vpn/engine_failure.h"
#include "platform/process_flags.h"

#include <QCoro/QCoroSignal>

#include <chrono>

namespace kiv {

namespace {
// A core that prints without line ends must not grow the buffer for ever.
constexpr qsizetype kMaxLineBytes = 64 * 1024;
// What one turn of the loop reads of one stream.
constexpr qint64 kChunkBytes = 256 * 1024;
// Held lines are cut back to about this many bytes (at least the newest
// kHeldLines of ordinary length).
constexpr qsizetype kHeldBytes = 512 * 1024;
} // namespace

CoreProcess::CoreProcess() : m_process(new QProcess)
{
    m_second.setSingleShot(true);
    m_second.setInterval(1000);
    connect(&m_second, &QTimer::timeout, this, [this] {
        m_budget = kLinesPerSecond;
        releaseHeld();
        if (m_budget < kLinesPerSecond)
            m_second.start();
    });
    connect(m_process, &QProcess::started, this, [this] {
        m_running = true;
        m_pid = m_process->processId();
        m_launch = Launch::started;
        Q_EMIT launchSettled();
    });
    connect(m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart && m_launch == Launch::pending) {
            m_launch = Launch::failed;
            Q_EMIT launchSettled();
        }
    });
    connect(m_process, &QProcess::readyReadStandardOutput, this,
            [this] { readChannel(QProcess::StandardOutput, m_out); });
    connect(m_process, &QProcess::readyReadStandardError, this,
            [this] { readChannel(QProcess::StandardError, m_err); });
    connect(m_process, &QProcess::finished, this, [this](int exitCode, QProcess::ExitStatus) { onFinished(exitCode); });
}

CoreProcess::~CoreProcess()
{
    QProcess *process = m_process;
    process->disconnect(this);
    if (process->state() == QProcess::NotRunning) {
        delete process;
        return;
    }
    // ~QProcess would block the loop until the child is gone: kill it and
    // let the object go once the child has been reaped.
    QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
    QObject::connect(process, &QProcess::errorOccurred, process, [process](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            process->deleteLater();
    });
    process->kill();
}

QCoro::Task<> CoreProcess::launch(QString program, QStringList args, QProcessEnvironment env)
{
    m_process->setProgram(program);
    m_process->setArguments(args);
    m_process->setProcessEnvironment(env);
    m_process->setProcessChannelMode(QProcess::SeparateChannels);
    m_process->setInputChannelMode(QProcess::ManagedInputChannel);
    platform::hideConsoleWindow(*m_process);
    m_process->start(QIODevice::ReadOnly);
    if (m_launch == Launch::pending)
        co_await qCoro(this, &CoreProcess::launchSettled);
    if (m_launch == Launch::failed)
        throw EngineFailure(m_process->errorString());
}

QCoro::Task<> CoreProcess::stop(std::shared_ptr<Clock> clock, qint64 graceMs)
{
    if (!m_running)
        co_return;
#ifdef Q_OS_WIN
    // Console cores without a window do not answer a close request.
    m_process->kill();
#else
    m_process->terminate();
#endif
    constexpr qint64 step = 25;
    for (qint64 waited = 0; m_running && waited < graceMs; waited += step)
        co_await clock->sleep(step);
    if (m_running) {
        m_process->kill();
        co_await qCoro(this, &CoreProcess::exited, std::chrono::seconds(5));
    }
}

void CoreProcess::kill()
{
    if (m_running)
        m_process->kill();
}

void CoreProcess::readChannel(QProcess::ProcessChannel channel, QByteArray &buffer)
{
    m_process->setReadChannel(channel);
    const QByteArray data = m_process->read(kChunkBytes);
    if (m_process->bytesAvailable() > 0)
        readLater();
    if (m_discard || data.isEmpty())
        return;
    buffer += data;
    take(buffer);
}

void CoreProcess::readLater()
{
    if (m_readPending)
        return;
    m_readPending = true;
    QTimer::singleShot(0, this, [this] {
        m_readPending = false;
        readChannel(QProcess::StandardOutput, m_out);
        readChannel(QProcess::StandardError, m_err);
    });
}

void CoreProcess::take(QByteArray &buffer)
{
    qsizetype start = 0;
    // Within the rate, and only while nothing waits ahead of them.
    while (m_budget > 0 && m_held.isEmpty()) {
        const qsizetype nl = buffer.indexOf('\n', start);
        if (nl < 0)
            break;
        say(buffer.mid(start, nl - start));
        start = nl + 1;
    }
    const qsizetype last = buffer.lastIndexOf('\n');
    if (last >= start) {
        hold(buffer.mid(start, last + 1 - start));
        start = last + 1;
    }
    buffer.remove(0, start);
    if (buffer.size() > kMaxLineBytes) {
        buffer += '\n';
        hold(std::exchange(buffer, QByteArray()));
    }
}

void CoreProcess::hold(const QByteArray &lines)
{
    m_held += lines;
    // Cut back now and then, not on every chunk: each byte is moved about once.
    if (m_held.size() > 2 * kHeldBytes) {
        const qsizetype nl = m_held.indexOf('\n', m_held.size() - kHeldBytes - 1);
        m_held.remove(0, nl + 1);
    }
    if (!m_second.isActive())
        m_second.start();
}

void CoreProcess::releaseHeld()
{
    if (m_held.isEmpty())
        return;
    QList<QByteArray> lines = std::exchange(m_held, QByteArray()).split('\n');
    lines.removeLast(); // after the last line end
    const qsizetype first = std::max<qsizetype>(0, lines.size() - kHeldLines);
    for (qsizetype i = first; i < lines.size(); ++i)
        say(lines.at(i));
}

void CoreProcess::say(QByteArray one)
{
    if (one.endsWith('\r'))
        one.chop(1);
    if (m_budget > 0)
        --m_budget;
    if (!m_second.isActive())
        m_second.start();
    Q_EMIT line(QString::fromUtf8(one));
}

void CoreProcess::flush(QByteArray &buffer)
{
    if (buffer.isEmpty())
        return;
    if (buffer.endsWith('\r'))
        buffer.chop(1);
    const QByteArray rest = std::exchange(buffer, QByteArray());
    if (!m_discard)
        Q_EMIT line(QString::fromUtf8(rest));
}

void CoreProcess::onFinished(int exitCode)
{
    // Everything left, past the rate or not: the last lines tell why it ended.
    for (const auto channel : {QProcess::StandardOutput, QProcess::StandardError}) {
        QByteArray &buffer = channel == QProcess::StandardOutput ? m_out : m_err;
        m_process->setReadChannel(channel);
        while (m_process->bytesAvailable() > 0) {
            const QByteArray data = m_process->read(kChunkBytes);
            if (m_discard)
                continue;
            buffer += data;
            take(buffer);
        }
    }
    m_second.stop();
    releaseHeld();
    flush(m_out);
    flush(m_err);
    m_running = false;
    Q_EMIT exited(exitCode);
}

} // namespace kiv
