#include "core/vpn/core_process.h"

#include "core/vpn/engine_failure.h"
#include "platform/process_flags.h"

#include <QCoro/QCoroSignal>

#include <chrono>

namespace kiv {

namespace {
// A core that prints without line ends must not grow the buffer for ever.
constexpr qsizetype kMaxLineBytes = 64 * 1024;
} // namespace

CoreProcess::CoreProcess() : m_process(new QProcess)
{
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
    const QByteArray data = m_process->readAll();
    if (m_discard)
        return;
    buffer += data;
    qsizetype start = 0;
    for (;;) {
        const qsizetype nl = buffer.indexOf('\n', start);
        if (nl < 0)
            break;
        QByteArray one = buffer.mid(start, nl - start);
        if (one.endsWith('\r'))
            one.chop(1);
        Q_EMIT line(QString::fromUtf8(one));
        start = nl + 1;
    }
    buffer.remove(0, start);
    if (buffer.size() > kMaxLineBytes)
        flush(buffer);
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
    readChannel(QProcess::StandardOutput, m_out);
    readChannel(QProcess::StandardError, m_err);
    flush(m_out);
    flush(m_err);
    m_running = false;
    Q_EMIT exited(exitCode);
}

} // namespace kiv
