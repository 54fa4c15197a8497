// Latency checks: single server, batches of at most four, and connect's quick choice.
#include "app_controller.h"

#include "core/i18n/l.h"
#include "core/later_turn.h"
#include "core/net/network_module.h"
#include "features/vpn/config_builder.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <vector>

namespace kiv {

namespace {

// Measures server latency into `pings`, while `pingingIds` marks servers whose measurement is
// still in flight. `_measure` picks a method per server: either repeated TCP connects through
// `tcpConnectMs`, or a full proxied request through the backend engine. It then stores the
// milliseconds, or -1 for no answer, and clears the id. `pingAll` lets one batch run at a time
// through `m_pingRun`; later callers wait on it, then measure only what it left without a result.
// A batch shares one `PingBatch` among up to four worker coroutines that drain its list and yield
// to the event loop. `_quickBest` reuses fresh results or probes part of a pool to choose a server
// for connecting.
constexpr int kTcpTimeoutMs = 3000;
// The shorter limit of the single probes in `_quickPing` and `_quickBest`; a probe that times out
// yields a negative value, which `_bestFromPings` never chooses.
constexpr int kQuickTimeoutMs = 1500;
// Connects per TCP measurement; `_tcpPing` reports the median of those that succeed.
constexpr int kTcpAttempts = 3;
// Upper bound on concurrent workers in one batch: a batch of two servers starts only two.
constexpr int kBatchWorkers = 4;
// Only this many servers from the start of the pool are probed by `_quickBest`; later ones keep
// whatever result they already had.
constexpr int kQuickProbes = 40;
// How long the workers of a check may measure in one turn of the loop:
// without a core, or for servers no probe can take, answers come back at once.
constexpr qint64 kTurnMs = 2;

} // namespace

// Gives -1 for a port outside 1..65535, an empty host or no network module; otherwise it returns
// whatever the module's `tcpConnect` reports, which every caller here reads as a failure when
// negative.
QCoro::Task<qint64> AppController::tcpConnectMs(QString host, int port, int timeoutMs)
{
    if (port <= 0 || port > 65535 || host.isEmpty())
        co_return -1;
    net::NetworkModule *module = net::networkModule();
    if (!module)
        co_return -1;
    co_return co_await module->tcpConnect(std::move(host), quint16(port), timeoutMs);
}

void AppController::_notifyLatency()
{
    // Coalesces notices: however many measurements start or finish before the event loop runs,
    // only one `_notify` is queued.
    if (m_latencyNoticeQueued)
        return;
    m_latencyNoticeQueued = true;
    // A batch of thousands starts and ends measurements several per turn.
    QTimer::singleShot(0, this, [this] {
        // Cleared before `_notify`, so a change made during that notice queues a fresh one.
        m_latencyNoticeQueued = false;
        _notify();
    });
}

QCoro::Task<> AppController::_measure(Server server)
{
    // Looks up the subscription parameters on each call; batch workers use the other overload with
    // parameters already found through `PingBatch::owners`.
    std::optional<ProviderParams> params = paramsOf(server);
    co_await _measure(std::move(server), std::move(params));
}

QCoro::Task<> AppController::_measure(Server server, std::optional<ProviderParams> params)
{
    QPointer<AppController> self(this);
    const QString id = server.id();
    // Marked before the probe, so `pingOne` skips a second request for this server while this one
    // runs.
    pingingIds.insert(id);
    _notifyLatency();

    // The global setting is the default. A subscription's `ping-type` overrides it: `tcp` and
    // `icmp` both mean connect timing, and any other value means the proxied request.
    bool tcp = settings.pingMethod == PingMethod::tcp;
    if (params) {
        if (auto type = params->text(QStringLiteral("ping-type"))) {
            const QString t = type->toLower();
            tcp = t == QLatin1String("tcp") || t == QLatin1String("icmp");
        }
    }
    // Such servers get no measurement: the id is unmarked and `pings` keeps any earlier value
    // untouched.
    if (server.viaMihomo() && server.udpOnly()) {
        pingingIds.remove(id);
        _notifyLatency();
        co_return;
    }
    qint64 result = -1;
    if (tcp || server.viaMihomo())
        result = co_await _tcpPing(server, params);
    else
        result = co_await _realPing(server, params);
    if (!self)
        co_return;
    // A failure is stored as -1 rather than left out, so readers can tell "did not answer" from
    // "not measured yet".
    pings.insert(id, result);
    pingingIds.remove(id);
    _notifyLatency();
}

// `params` are the server's subscription's, looked up once per measurement.
QCoro::Task<qint64> AppController::_realPing(Server server, std::optional<ProviderParams> params)
{
    try {
        // A subscription's `check-url-via-proxy` replaces the global URL only when it begins with
        // `http`.
        QString url = settings.pingUrl;
        if (params) {
            if (auto check = params->text(QStringLiteral("check-url-via-proxy"));
                check && check->startsWith(QLatin1String("http")))
                url = *check;
        }
        const QString config = ConfigBuilder{settings, params, std::nullopt, m_options.target}.buildForPing(server);
        auto engine = backend;
        co_return co_await engine->measure(config, url);
    } catch (...) {
        co_return -1;
    }
}

QCoro::Task<qint64> AppController::_tcpPing(Server server, std::optional<ProviderParams> params)
{
    // A UDP-only server has no TCP port to time, so it falls back to the proxied request.
    if (server.udpOnly() && !server.viaMihomo())
        co_return co_await _realPing(server, std::move(params));
    QList<qint64> times;
    for (int attempt = 0; attempt < kTcpAttempts; ++attempt) {
        const qint64 ms = co_await tcpConnectMs(server.host(), server.port(), kTcpTimeoutMs);
        if (ms < 0) {
            // One time-out is enough to call it unreachable.
            if (attempt == 0)
                break;
            // Only a first-attempt failure ends the loop; a later one just drops that attempt.
            // Example: 120, fail, 80 leaves [120, 80].
            continue;
        }
        times << ms;
    }
    if (times.isEmpty())
        co_return -1;
    std::sort(times.begin(), times.end());
    // Median of the successes: [80, 120] gives index 1, so 120; [80, 95, 120] gives 95.
    co_return times.at(times.size() / 2);
}

QCoro::Task<qint64> AppController::_quickPing(Server server)
{
    co_return co_await tcpConnectMs(server.host(), server.port(), kQuickTimeoutMs);
}

QCoro::Task<> AppController::pingOne(Server server, bool announce)
{
    const QString id = server.id();
    // A server already being measured is skipped without waiting for its result or showing a
    // notice.
    if (pingingIds.contains(id))
        co_return;
    QPointer<AppController> self(this);
    co_await _measure(server);
    if (!self || !announce || !pings.contains(id))
        co_return;
    const qint64 value = pings.value(id);
    if (value < 0)
        notifications.warning(L::trf("{0}: сервер не отвечает", {server.name()}));
    else
        notifications.success(L::trf("Пинг обновлён: {0} мс", {value}));
}

QCoro::Task<> AppController::pingAll(std::optional<QList<Server>> servers)
{
    QPointer<AppController> self(this);
    // With no batch running, this call starts one and publishes its completion in `m_pingRun` so
    // that concurrent calls wait on it.
    if (!m_pingRun) {
        SharedCompletion<Done> run;
        m_pingRun = run;
        std::exception_ptr failure;
        try {
            QList<Server> list = servers ? *servers : allServers();
            co_await _pingAll(std::move(list));
        } catch (...) {
            failure = std::current_exception();
        }
        // Cleared before the completion is settled, so a woken waiter sees no batch running and
        // may start its own.
        if (self)
            m_pingRun.reset();
        if (failure) {
            // Waiters receive the same exception that this caller rethrows.
            run.fail(failure);
            std::rethrow_exception(failure);
        }
        run.complete(Done{});
        co_return;
    }

    // Copied before waiting, because `m_pingRun` is reset when that batch ends.
    const SharedCompletion<Done> running = *m_pingRun;
    co_await running.wait();
    if (!self)
        co_return;
    // The running batch may have covered a different list, so only servers it left without any
    // result are measured now.
    QList<Server> missing;
    const QList<Server> requested = servers ? *servers : allServers();
    for (const Server &s : requested) {
        if (!pings.contains(s.id()))
            missing << s;
    }
    if (!missing.isEmpty() && !m_pingRun)
        co_await pingAll(missing);
}

// What the workers of one check share.
struct AppController::PingBatch
{
    // Servers still to measure; workers take from the end, so the list empties back to front.
    QList<Server> servers;
    // Server id to its subscription's id, made once: a walk of every list
    // per measurement would cost the square of thousands.
    QHash<QString, QString> owners;
    // Since the last worker came back from the loop.
    QElapsedTimer turn;
};

QCoro::Task<> AppController::_pingAll(QList<Server> servers)
{
    QPointer<AppController> self(this);
    pinging = true;
    _notify();
    auto work = std::make_shared<PingBatch>();
    work->servers = std::move(servers);
    pingingIds.reserve(pingingIds.size() + work->servers.size());
    for (const Server &s : std::as_const(work->servers))
        pingingIds.insert(s.id());
    qsizetype stored = 0;
    for (const Subscription &sub : std::as_const(subscriptions))
        stored += sub.servers.size();
    work->owners.reserve(stored);
    // When an id appears in several subscriptions, the later subscription wins, since `insert`
    // overwrites.
    for (const Subscription &sub : std::as_const(subscriptions)) {
        for (const Server &s : sub.servers)
            work->owners.insert(s.id(), sub.id);
    }
    work->turn.start();
    // Example: 2 servers give 2 workers, 1000 give 4, and 0 give 1 that finds the list empty and
    // returns at once.
    const int count = std::clamp(int(work->servers.size()), 1, kBatchWorkers);
    try {
        std::vector<QCoro::Task<>> workers;
        for (int i = 0; i < count; ++i)
            workers.push_back(_pingWorker(work));
        for (auto &w : workers)
            co_await std::move(w);
    } catch (...) {
        // On failure the pending marks and the busy flag are still cleared, then the exception
        // goes up to `pingAll`.
        if (self) {
            pingingIds.clear();
            pinging = false;
            _notify();
        }
        throw;
    }
    if (!self)
        co_return;
    // Stamped only after a complete batch; `_pingsFresh` measures age from this point.
    lastPingAt = m_clock->monotonicMs();
    pingingIds.clear();
    pinging = false;
    _notify();
}

QCoro::Task<> AppController::_pingWorker(std::shared_ptr<PingBatch> work)
{
    QPointer<AppController> self(this);
    while (self && !work->servers.isEmpty()) {
        // After a measurement that waited this is past at once: one more
        // turn per real probe costs nothing.
        if (work->turn.elapsed() >= kTurnMs) {
            co_await laterTurn();
            work->turn.restart();
            continue;
        }
        const Server next = work->servers.takeLast();
        std::optional<ProviderParams> params;
        // The subscription is matched by id at the time of measuring; an id with no owner is
        // measured without parameters.
        const auto owner = work->owners.constFind(next.id());
        if (owner != work->owners.cend()) {
            for (const Subscription &sub : std::as_const(subscriptions)) {
                if (sub.id == *owner) {
                    params = sub.params;
                    break;
                }
            }
        }
        co_await _measure(next, std::move(params));
    }
}

QCoro::Task<> AppController::pingAllWithNotice()
{
    QPointer<AppController> self(this);
    co_await pingAll();
    if (!self)
        co_return;
    const auto sel = selected();
    if (!sel || !pings.contains(sel->id()))
        co_return;
    // Reports only the selected server's result after the whole batch, and nothing if none is
    // selected or it has no result.
    const qint64 value = pings.value(sel->id());
    if (value < 0)
        notifications.warning(L::trf("{0}: сервер не отвечает", {sel->name()}));
    else
        notifications.success(L::trf("Пинг обновлён: {0} мс", {value}));
}

bool AppController::_pingsFresh() const
{
    // False before any batch has finished.
    return lastPingAt && m_clock->monotonicMs() - *lastPingAt < kPingsFreshMs;
}

// Returns the fastest answering server, preferring the configured protocol when at least one such
// server answered; ties keep the earlier server. Example: A at 50 ms and a preferred-protocol B at
// 90 ms give B.
std::optional<Server> AppController::_bestFromPings(const QList<Server> &pool) const
{
    QList<Server> candidates;
    for (const Server &s : pool) {
        if (pings.value(s.id(), -1) >= 0)
            candidates << s;
    }
    const QString preferred = settings.preferredProtocol;
    QList<Server> group;
    if (preferred != QLatin1String("any")) {
        for (const Server &s : candidates) {
            if (s.protocol() == preferred)
                group << s;
        }
    }
    // `group` is empty both when the preference is `any` and when no preferred server answered.
    const QList<Server> &from = group.isEmpty() ? candidates : group;
    std::optional<Server> best;
    for (const Server &s : from) {
        if (!best || pings.value(s.id()) < pings.value(best->id()))
            best = s;
    }
    return best;
}

QCoro::Task<std::optional<Server>> AppController::_quickBest(QList<Server> pool)
{
    QPointer<AppController> self(this);
    bool anyKnown = false;
    for (const Server &s : pool)
        anyKnown = anyKnown || pings.value(s.id(), -1) >= 0;
    // Both conditions are needed: fresh results about other servers do not help with this pool.
    if (_pingsFresh() && anyKnown)
        co_return _bestFromPings(pool);

    // Probes run all at once (tasks start eagerly); results are collected in order.
    std::vector<std::pair<QString, QCoro::Task<qint64>>> probes;
    for (int i = 0; i < std::min<int>(kQuickProbes, int(pool.size())); ++i) {
        const Server &s = pool.at(i);
        // UDP-only servers cannot be timed by a connect; they are skipped but still count toward
        // the forty.
        if (s.udpOnly())
            continue;
        probes.emplace_back(s.id(), tcpConnectMs(s.host(), s.port(), kQuickTimeoutMs));
    }
    for (auto &[id, probe] : probes) {
        const qint64 ms = co_await std::move(probe);
        // Every result, -1 included, is stored as it arrives. Once the controller is gone, writes
        // stop, but the remaining probes are still awaited.
        if (self)
            pings.insert(id, ms);
    }
    if (!self)
        co_return std::nullopt;
    if (auto best = _bestFromPings(pool))
        co_return best;
    // If no server answered, the first UDP-only server is taken because it was never probed;
    // failing that, the pool's first server. Only an empty pool yields nothing.
    for (const Server &s : pool) {
        if (s.udpOnly())
            co_return s;
    }
    if (pool.isEmpty())
        co_return std::nullopt;
    co_return pool.first();
}

std::optional<Server> AppController::_firstAlive(const Server &server, const QList<Server> &pool) const
{
    // Returns the answering server with the lowest latency other than `server` itself; ties keep
    // the earlier one.
    std::optional<Server> best;
    for (const Server &s : pool) {
        if (s.id() == server.id() || pings.value(s.id(), -1) < 0)
            continue;
        if (!best || pings.value(s.id()) < pings.value(best->id()))
            best = s;
    }
    return best;
}

} // namespace kiv
