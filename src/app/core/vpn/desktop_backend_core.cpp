// Starting, watching and stopping the cores of a connection.
#include "core/vpn/desktop_backend.h"

#include "core/async.h"
#include "core/i18n/l.h"
#include "core/json.h"
#include "core/vpn/engine_failure.h"
#include "core/vpn/loopback_http.h"
#include "core/vpn/traffic.h"

#include <QDir>
#include <QFileInfo>

namespace kiv {

namespace {

const QString kCoreMarker = QStringLiteral("core.pid");
const QString kMihomoMarker = QStringLiteral("mihomo.pid");
const QString kProxyFlag = QStringLiteral("proxy.flag");
// The user's own proxy setting from before ours, beside the flag, so that a
// crash does not lose it either.
const QString kProxySaved = QStringLiteral("proxy.saved");
const QString kMihomoDir = QStringLiteral("mihomo");
constexpr qint64 kDefaultMihomoSocks = 17891;
constexpr int kReadyAttempts = 40;
constexpr int kReadyConnectMs = 500;
constexpr int kReadyReplyMs = 1000;
constexpr int kReadyPauseMs = 250;
constexpr qint64 kReadyDeadlineMs = 45'000;

// The configuration with our metrics listener in place of any earlier one.
QByteArray withMetrics(const QString &config, qint64 port)
{
    Json doc = parseJson(config.toStdString());
    if (!doc.is_object())
        throw EngineFailure(QStringLiteral("The core configuration is not a JSON object"));
    Json metrics = Json::object();
    metrics["tag"] = "metrics_out";
    metrics["listen"] = "127.0.0.1:" + std::to_string(port);
    doc["metrics"] = std::move(metrics);
    return QByteArray::fromStdString(doc.dump());
}

// The ports the core's inbounds listen on, with the address each names.
QList<std::pair<QString, quint16>> listenPorts(const QString &config)
{
    QList<std::pair<QString, quint16>> out;
    const Json doc = parseJson(config.toStdString());
    if (!doc.is_object() || !doc.contains("inbounds") || !doc["inbounds"].is_array())
        return out;
    for (const Json &inbound : doc["inbounds"]) {
        qint64 port = 0;
        if (!inbound.is_object() || !inbound.contains("port") || !jsonInt64(inbound["port"], port) || port <= 0 ||
            port > 65535)
            continue;
        QString host = QStringLiteral("127.0.0.1");
        if (inbound.contains("listen") && inbound["listen"].is_string())
            host = QString::fromStdString(inbound["listen"].get<std::string>());
        out.emplace_back(host, static_cast<quint16>(port));
    }
    return out;
}

qint64 mihomoSocksPort(const QString &config)
{
    const Json doc = parseJson(config.toStdString());
    qint64 port = 0;
    if (doc.is_object() && doc.contains("socks-port") && jsonInt64(doc["socks-port"], port) && port > 0 &&
        port <= 65535)
        return port;
    return kDefaultMihomoSocks;
}

} // namespace

QCoro::Task<> DesktopBackend::start(VpnProfile profile)
{
    // After every wait: the engine may have been destroyed meanwhile.
    auto life = m_life;
    const quint64 generation = ++m_generation;
    co_await _shutdownCore();
    if (!life->alive || _superseded(generation))
        co_return;
    m_stopping = false;
    _emit(VpnStatus::connecting(profile.serverName));

    QString failure;
    bool launchFailed = false;
    try {
        m_run.ensure();
        m_metricsPort = freeLoopbackPort();
        if (m_metricsPort == 0)
            throw EngineFailure(QStringLiteral("No free local port"));
        m_run.write(QStringLiteral("config.json"), withMetrics(profile.config, m_metricsPort));

        if (profile.mihomo) {
            co_await _startMihomo(*profile.mihomo, generation);
            if (!life->alive || _superseded(generation))
                co_return;
        }
        const bool tun = profile.mode == QLatin1String("tun");
        if (tun) {
            const bool admin = co_await _isAdmin();
            if (!life->alive || _superseded(generation))
                co_return;
            // The program never raises its own rights.
            if (!admin)
                throw EngineFailure(L::tr("Для режима VPN запустите kiv от имени администратора"));
        }

        auto core = std::make_shared<CoreProcess>();
        connect(core.get(), &CoreProcess::line, this, [this](const QString &line) { _addLog(line); });
        const QStringList args{QStringLiteral("run"), QStringLiteral("-c"),
                               QDir::toNativeSeparators(m_run.filePath(QStringLiteral("config.json")))};
        auto clock = m_clock;
        try {
            co_await core->launch(_xray(), args, _env());
        } catch (const EngineFailure &) {
            launchFailed = true;
            throw;
        }
        // Gone: the core ends with its last owner, this frame.
        if (!life->alive)
            co_return;
        if (_superseded(generation)) {
            co_await core->stop(clock, 3000);
            co_return;
        }
        m_core = core;
        m_run.writeMarker(kCoreMarker, QString::number(core->pid()));
        _watchExit(core);

        co_await _waitReady(generation);
        if (!life->alive || _superseded(generation))
            co_return;

        if (!tun && profile.systemProxy) {
            co_await _setSystemProxy(profile.httpPort);
            if (!life->alive || _superseded(generation))
                co_return;
            // The core may have died while the tools ran: never report a
            // connection whose proxy points at a dead port.
            if (m_core != core)
                throw EngineFailure(L::tr("Ядро завершилось при запуске"));
        }

        m_lastUp = 0;
        m_lastDown = 0;
        _emit(VpnStatus::connected(profile.serverName, m_clock->nowMs()));
        _statsLoop(++m_statsToken);
        co_return;
    } catch (const EngineFailure &e) {
        failure = e.message();
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }

    if (!life->alive)
        co_return;
    co_await _shutdownCore();
    if (!life->alive || _superseded(generation))
        co_return;
    // The status keeps the core's own words; why it could not run goes to the log.
    const QString text = _lastCoreError().value_or(failure);
    co_await _explainStart(profile.config, profile.mihomo.has_value(), launchFailed);
    if (!life->alive || _superseded(generation))
        co_return;
    _emit(VpnStatus::failed(text));
}

QCoro::Task<> DesktopBackend::_explainStart(QString config, bool withMihomo, bool launchFailed)
{
    auto life = m_life;
    const auto shown = [](const QString &path) { return QDir::toNativeSeparators(path); };
    const auto explainFile = [&](const QString &path, bool executable, bool failedToLaunch) {
        const QFileInfo file(path);
        if (!file.exists())
            _addLog(L::trf("Файл ядра не найден: {0}", {shown(path)}));
        else if (executable && !file.isExecutable())
            _addLog(L::trf("Файл ядра не запускается: нет права на выполнение: {0}", {shown(path)}));
        else if (failedToLaunch)
            _addLog(L::trf("Ядро не удалось запустить: {0}", {shown(path)}));
    };
    explainFile(_xray(), true, launchFailed);
    if (withMihomo)
        explainFile(_mihomoBin(), true, false);
    for (const QString &data : {QStringLiteral("geoip.dat"), QStringLiteral("geosite.dat")})
        explainFile(coreDir() + QLatin1Char('/') + data, false, false);

    // Our cores have ended: whatever still answers on their ports is another program.
    QList<std::pair<QString, quint16>> ports;
    if (m_metricsPort > 0 && m_metricsPort <= 65535)
        ports.emplace_back(QStringLiteral("127.0.0.1"), static_cast<quint16>(m_metricsPort));
    ports.append(listenPorts(config));
    for (const auto &[host, port] : ports) {
        const bool taken = co_await loopbackReachable(port, 300);
        if (!life->alive)
            co_return;
        if (taken)
            _addLog(L::trf("Порт {0} занят другой программой", {QString(host + QLatin1Char(':') + QString::number(port))}));
    }
}

QCoro::Task<> DesktopBackend::stop()
{
    auto life = m_life;
    const quint64 generation = ++m_generation;
    for (const ProcessPtr &probe : m_probes)
        probe->kill();
    m_probes.clear();
    _emit(VpnStatus::stopping(m_current.serverName()));
    co_await _shutdownCore();
    // A start asked for after this stop has taken over.
    if (!life->alive || _superseded(generation))
        co_return;
    _emit(VpnStatus::idle());
}

void DesktopBackend::_watchExit(const ProcessPtr &process)
{
    // Queued, so the handler never runs inside the process object's own signal.
    std::weak_ptr<CoreProcess> weak = process;
    connect(
        process.get(), &CoreProcess::exited, this,
        [this, weak](int exitCode) {
            if (auto p = weak.lock())
                fireAndForget(_onExit(m_life, p, exitCode), "core exit");
        },
        Qt::QueuedConnection);
}

QCoro::Task<> DesktopBackend::_onExit(std::shared_ptr<Life> life, ProcessPtr process, int exitCode)
{
    if (m_core != process)
        co_return;
    m_core.reset();
    if (m_stopping)
        co_return;
    removeCoreConfigs(m_run);
    const quint64 generation = m_generation;
    // While connecting, the start itself sees the missing core and fails.
    const bool wasConnecting = m_current.is(vpn_state::connecting);
    const quint64 serial = m_statusSerial;
    m_run.deleteMarker(kCoreMarker);
    ++m_statsToken;
    co_await _restoreSystemProxy();
    if (!life->alive)
        co_return;
    _addLog(L::trf("Ядро завершилось с кодом {0}", {exitCode}));
    // Whatever was published meanwhile (a new start, a stop) is newer news.
    if (wasConnecting || _superseded(generation) || serial != m_statusSerial)
        co_return;
    _emit(VpnStatus::failed(_lastCoreError().value_or(L::tr("Ядро завершилось"))));
}

QCoro::Task<> DesktopBackend::_shutdownCore()
{
    auto life = m_life;
    auto clock = m_clock;
    m_stopping = true;
    ++m_statsToken;
    co_await _restoreSystemProxy();
    if (!life->alive)
        co_return;
    ProcessPtr core = std::exchange(m_core, nullptr);
    m_run.deleteMarker(kCoreMarker);
    if (core)
        co_await core->stop(clock, 3000);
    if (!life->alive)
        co_return;
    co_await _stopMihomo();
    removeCoreConfigs(m_run);
}

QCoro::Task<> DesktopBackend::_startMihomo(QString config, quint64 generation)
{
    auto life = m_life;
    auto clock = m_clock;
    co_await _stopMihomo();
    if (!life->alive || _superseded(generation))
        co_return;
    const QString bin = _mihomoBin();
    if (!QFileInfo::exists(bin))
        throw EngineFailure(L::tr("Ядро Mihomo не найдено. Переустановите kiv"));
    const QString dir = m_run.ensureSubfolder(kMihomoDir);
    m_run.write(kMihomoDir + QStringLiteral("/config.yaml"), config.toUtf8());

    auto mihomo = std::make_shared<CoreProcess>();
    connect(mihomo.get(), &CoreProcess::line, this,
            [this](const QString &line) { _addLog(QStringLiteral("mihomo: ") + line); });
    const QStringList args{QStringLiteral("-d"), QDir::toNativeSeparators(dir), QStringLiteral("-f"),
                           QDir::toNativeSeparators(dir + QStringLiteral("/config.yaml"))};
    co_await mihomo->launch(bin, args, QProcessEnvironment::systemEnvironment());
    if (!life->alive)
        co_return;
    if (_superseded(generation)) {
        co_await mihomo->stop(clock, 2000);
        co_return;
    }
    m_mihomo = mihomo;
    m_run.writeMarker(kMihomoMarker, QString::number(mihomo->pid()));

    const auto port = static_cast<quint16>(mihomoSocksPort(config));
    for (int attempt = 0; attempt < 40 && mihomo->running(); ++attempt) {
        const bool open = co_await loopbackReachable(port, 300);
        if (!life->alive || _superseded(generation))
            co_return;
        if (open && mihomo->running())
            co_return;
        co_await clock->sleep(150);
        if (!life->alive || _superseded(generation))
            co_return;
    }
    co_await _stopMihomo();
    if (!life->alive)
        co_return;
    throw EngineFailure(L::tr("Ядро Mihomo не запустилось"));
}

QCoro::Task<> DesktopBackend::_stopMihomo()
{
    auto clock = m_clock;
    ProcessPtr mihomo = std::exchange(m_mihomo, nullptr);
    m_run.deleteMarker(kMihomoMarker);
    if (mihomo)
        co_await mihomo->stop(clock, 2000);
}

QCoro::Task<> DesktopBackend::_waitReady(quint64 generation)
{
    auto life = m_life;
    auto clock = m_clock;
    const auto port = static_cast<quint16>(m_metricsPort);
    // A listener that accepts and never answers must not hold a start for
    // minutes: each answer is awaited a while, and the whole wait is bounded.
    const qint64 deadline = clock->monotonicMs() + kReadyDeadlineMs;
    for (int failed = 0;; ++failed) {
        if (failed >= kReadyAttempts || clock->monotonicMs() >= deadline)
            throw EngineFailure(L::tr("Ядро не запустилось"));
        if (!m_core)
            throw EngineFailure(L::tr("Ядро завершилось при запуске"));
        const auto reply = co_await loopbackGet(port, QByteArrayLiteral("/debug/vars"), kReadyConnectMs, kReadyReplyMs);
        if (!life->alive || _superseded(generation))
            co_return;
        if (reply)
            co_return;
        co_await clock->sleep(kReadyPauseMs);
        if (!life->alive || _superseded(generation))
            co_return;
    }
}

void DesktopBackend::_statsLoop(quint64 token)
{
    // A timer the engine holds, not a sleeping task: it ends with the engine
    // and nothing of it is left waiting when the program ends.
    m_statsTimer = m_clock->startTimer(1000, [this, token] {
        // The timer running this goes only at the next turn, never inside its own call.
        m_statsFired = std::move(m_statsTimer);
        if (token == m_statsToken)
            fireAndForget(_statsStep(m_life, token), "traffic poll");
    });
}

QCoro::Task<> DesktopBackend::_statsStep(std::shared_ptr<Life> life, quint64 token)
{
    co_await _pollStats(life, token);
    if (life->alive && token == m_statsToken)
        _statsLoop(token);
}

QCoro::Task<> DesktopBackend::_pollStats(std::shared_ptr<Life> life, quint64 token)
{
    const auto reply =
        co_await loopbackGet(static_cast<quint16>(m_metricsPort), QByteArrayLiteral("/debug/vars"), 500, 5000);
    // A poll that was in flight when the connection ended publishes nothing.
    if (!life->alive || token != m_statsToken || !m_current.is(vpn_state::connected) || !reply)
        co_return;
    const auto totals = parseTraffic(reply->body);
    if (!totals)
        co_return;
    const qint64 upSpeed = std::max<qint64>(0, totals->up - m_lastUp);
    const qint64 downSpeed = std::max<qint64>(0, totals->down - m_lastDown);
    m_lastUp = totals->up;
    m_lastDown = totals->down;
    _emit(VpnStatus::connected(m_current.serverName(), m_current.connectedAt(), totals->up, totals->down, upSpeed,
                               downSpeed));
}

QCoro::Task<bool> DesktopBackend::_isAdmin()
{
    auto admin = m_options.platform.admin;
    co_return co_await admin->isAdmin();
}

QCoro::Task<> DesktopBackend::_setSystemProxy(qint64 port)
{
    m_proxySet = true;
    m_run.writeMarker(kProxyFlag, QStringLiteral("1"));
    co_await _windowsProxy(true, port);
}

QCoro::Task<> DesktopBackend::_restoreSystemProxy()
{
    if (!m_proxySet) {
        // Another step may be switching it off right now; wait for it, so a
        // stop completes only once the proxy really is off.
        co_await _windowsProxyIdle(m_proxyLock);
        co_return;
    }
    m_proxySet = false;
    m_run.deleteMarker(kProxyFlag);
    co_await _windowsProxy(false, 0);
}

QCoro::Task<> DesktopBackend::_windowsProxy(bool on, qint64 port)
{
    // Only shared objects from here on: the engine may be gone when the tools finish.
    co_await _applyProxy(m_proxyLock, m_options.platform.systemProxy, m_run, on, port);
}

QCoro::Task<> DesktopBackend::_applyProxy(std::shared_ptr<AsyncLock> lock, std::shared_ptr<platform::SystemProxy> proxy,
                                          RunFolder run, bool on, qint64 port)
{
    // An "off" asked for while an "on" still runs must come after it.
    co_await lock->lock();
    if (on) {
        const std::optional<QByteArray> saved = co_await proxy->remember(static_cast<int>(port));
        if (saved)
            run.writeMarker(kProxySaved, QString::fromUtf8(*saved));
        else
            run.deleteMarker(kProxySaved);
        co_await proxy->enable(static_cast<int>(port));
    } else {
        // Nothing kept (it could not be read, or it was ours): off, as it was.
        const std::optional<QByteArray> saved = run.read(kProxySaved, 64 * 1024);
        run.deleteMarker(kProxySaved);
        if (saved)
            co_await proxy->restore(*saved);
        else
            co_await proxy->disable();
    }
    lock->unlock();
}

QCoro::Task<> DesktopBackend::_windowsProxyIdle(std::shared_ptr<AsyncLock> lock)
{
    co_await lock->lock();
    lock->unlock();
}

} // namespace kiv
