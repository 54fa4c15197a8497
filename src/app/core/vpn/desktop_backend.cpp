#include "core/vpn/desktop_backend.h"

#include "core/async.h"
#include "core/i18n/l.h"
#include "core/vpn/engine_failure.h"
#include "core/vpn/handoff_file.h"
#include "core/vpn/pending_link.h"
#include "platform/user_dirs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace kiv {

namespace {

QString defaultRunDir()
{
    return platform::appSupportDir() + QStringLiteral("/run");
}

} // namespace

DesktopBackend::DesktopBackend(DesktopBackendOptions options, QObject *parent)
    : QObject(parent), m_options(std::move(options)), m_clock(m_options.clock),
      m_run(m_options.runDir.isEmpty() ? defaultRunDir() : m_options.runDir)
{
}

DesktopBackend::~DesktopBackend()
{
    m_life->alive = false;
    // The processes end with their objects; their exits are no longer watched.
    for (const ProcessPtr &p : {m_core, m_mihomo})
        if (p)
            p->disconnect(this);
    for (const ProcessPtr &p : m_probes)
        p->disconnect(this);
}

QString DesktopBackend::coreDir()
{
    const QString fromEnv = qEnvironmentVariable("KIV_CORE_DIR");
    if (!fromEnv.isEmpty())
        return fromEnv;
    return QCoreApplication::applicationDirPath() + QStringLiteral("/core");
}

QString DesktopBackend::_xray() const
{
    return coreDir() + QLatin1Char('/') + m_options.platform.executableName(QStringLiteral("xray"));
}

QString DesktopBackend::_mihomoBin() const
{
    return coreDir() + QLatin1Char('/') + m_options.platform.executableName(QStringLiteral("mihomo"));
}

QProcessEnvironment DesktopBackend::_env() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XRAY_LOCATION_ASSET"), QDir::toNativeSeparators(coreDir()));
    return env;
}

QMetaObject::Connection DesktopBackend::states(QObject *receiver, std::function<void(const VpnStatus &)> listener)
{
    // Both deliveries are queued, so the status in force arrives first and
    // every later one after the step that published it has returned.
    QMetaObject::invokeMethod(
        receiver, [listener, status = m_current] { listener(status); }, Qt::QueuedConnection);
    return connect(this, &DesktopBackend::published, receiver, std::move(listener), Qt::QueuedConnection);
}

void DesktopBackend::_emit(VpnStatus status)
{
    m_current = status;
    ++m_statusSerial;
    Q_EMIT published(m_current);
}

QCoro::Task<bool> DesktopBackend::prepare()
{
    if (!QFileInfo::exists(_xray()))
        throw FileSystemFailure(L::tr("Не найдено ядро Xray рядом с программой"));
    co_return true;
}

QCoro::Task<QString> DesktopBackend::coreVersion()
{
    // No core beside the program: nothing to start and ask.
    if (!QFileInfo(_xray()).isExecutable())
        co_return QString();
    CoreProcess process;
    QStringList out;
    connect(&process, &CoreProcess::line, this, [&out](const QString &line) { out << line; });
    try {
        const QStringList args{QStringLiteral("version")};
        co_await process.launch(_xray(), args, _env());
    } catch (const EngineFailure &) {
        co_return QString();
    }
    if (process.running())
        co_await qCoro(&process, &CoreProcess::exited, std::chrono::seconds(30));
    if (process.running()) {
        process.kill();
        co_await qCoro(&process, &CoreProcess::exited, std::chrono::seconds(5));
    }
    static const QRegularExpression re(QStringLiteral("Xray (\\S+)"));
    const QRegularExpressionMatch m = re.match(out.join(QLatin1Char('\n')));
    co_return QStringLiteral("Xray-core v") + (m.hasMatch() ? m.captured(1) : QString());
}

QCoro::Task<> DesktopBackend::setAutoBoot(bool on)
{
    const QString exe = m_options.executable.isEmpty() ? QCoreApplication::applicationFilePath() : m_options.executable;
    auto autoStart = m_options.platform.autoStart;
    co_await autoStart->setEnabled(on, exe);
}

std::optional<QString> DesktopBackend::takeLink()
{
    return takePendingLink();
}

void DesktopBackend::onLink(std::function<void(QString)> callback)
{
    _linkLoop(std::move(callback));
}

void DesktopBackend::_linkLoop(std::function<void(QString)> callback)
{
    // A timer the engine holds, not a sleeping task: it ends with the engine
    // and nothing of it is left waiting when the program ends.
    m_linkTimer = m_clock->startTimer(2000, [this, callback = std::move(callback)] {
        // The timer running this goes only at the next turn, never inside its own call.
        m_linkFired = std::move(m_linkTimer);
        _linkTick(callback);
        _linkLoop(callback);
    });
}

void DesktopBackend::_linkTick(const std::function<void(QString)> &callback)
{
    const QString path = m_options.linkFile.isEmpty() ? platform::linkHandoffPath() : m_options.linkFile;
    if (path.isEmpty())
        return;
    // A second start writes a short link; anything huge is not one.
    const std::optional<QByteArray> bytes = readHandoffFile(path, 1024 * 1024);
    if (!bytes)
        return;
    const QString text = QString::fromUtf8(*bytes).trimmed();
    if (!text.isEmpty())
        callback(text);
}

} // namespace kiv
