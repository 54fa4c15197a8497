// Connect, disconnect, engine status handling and control links.
#include "app_controller.h"

#include "core/i18n/l.h"
#include "core/vpn/engine_failure.h"
#include "features/vpn/config_builder.h"
#include "features/vpn/server_resolver.h"

#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>

namespace kiv {

namespace {
// Ends an attempt that the user stopped while it was still preparing.
struct Stopped
{
};
} // namespace

// A stop in progress ignores the request; connected or connecting disconnects; any other state
// connects.
QCoro::Task<> AppController::toggle()
{
    if (status.is(vpn_state::stopping))
        co_return;
    if (status.is(vpn_state::connected) || status.is(vpn_state::connecting)) {
        co_await disconnect();
        co_return;
    }
    co_await connect();
}

QCoro::Task<> AppController::disconnect()
{
    // Whatever connect is still choosing or preparing must not start the engine now.
    ++m_connectEpoch;
    // A connect queued during the running attempt is dropped as well.
    pendingConnect.reset();
    // The check's verdict was about the connection the user has now ended.
    if (error == L::tr("Сервер не отвечает. Выберите другой.")) {
        error.reset();
        _notify();
    }
    auto engine = backend; // the engine outlives this call even if the controller goes
    co_await engine->stop();
}

// Only a live connection is redone. The selected server is passed by name, which counts as a kept
// choice, so no automatic pick or ping check happens.
QCoro::Task<> AppController::reconnectIfNeeded()
{
    if (!status.is(vpn_state::connected))
        co_return;
    co_await connect(selected());
}

// While an attempt runs, a request only replaces the queued one (the latest wins) and records the
// epoch at that moment; the running attempt decides at its end whether to start it.
QCoro::Task<> AppController::connect(std::optional<Server> server)
{
    if (connectRunning) {
        pendingConnect = server ? server : selected();
        m_pendingEpoch = m_connectEpoch;
        co_return;
    }
    co_await _connect(std::move(server));
}

QCoro::Task<> AppController::_connect(std::optional<Server> named)
{
    QPointer<AppController> self(this);
    // Every disconnect increments the epoch, so a later mismatch means the user stopped during a
    // wait.
    const quint64 epoch = m_connectEpoch;
    // After every wait before the hand-over: the user may have stopped meanwhile.
    bool stopped = false;
    // Set for the whole attempt so that concurrent connect calls queue instead of running in
    // parallel.
    connectRunning = true;
    pendingConnect.reset();
    error.reset();
    std::optional<Server> current = named ? named : selected();

    bool ownStatus = false;
    // The attempt sets connecting only from idle or error; `ownStatus` lets the end steps undo
    // only a status this attempt set.
    if (status.is(vpn_state::idle) || status.is(vpn_state::error)) {
        status = current ? VpnStatus::connecting(current->name(), current->id()) : VpnStatus::connecting(QString());
        ownStatus = true;
        _notify();
    }

    bool handedOver = false;
    std::exception_ptr passOn;
    try {
        // Not kept across waits: the list may change meanwhile.
        Subscription *sub = named ? subscriptionOf(*named) : activeSub();
        const QString subId = sub ? sub->id : QString();
        const bool subHasServers = sub && !sub->servers.isEmpty();
        // The pool is the subscription's servers, or every server when it has none.
        const QList<Server> pool = subHasServers ? sub->servers : allServers();
        // Foreign means the selected server does not belong to the active subscription; it only
        // applies when no server was named.
        const bool foreign = !named && subHasServers && current && !holdsServer(*sub, *current);
        // A named server, or one the user picked inside the subscription, is kept as is: no
        // automatic choice and no ping check.
        const bool keep = named.has_value() || (userPicked && !foreign);

        std::optional<QString> choice;
        // The provider's autoconnect type is read only for downloaded subscriptions, lowercased so
        // any letter case matches.
        if (sub && !sub->manual && sub->id != Subscription::manualId) {
            if (auto t = sub->params.text(QStringLiteral("subscription-autoconnect-type")))
                choice = t->toLower();
        }
        const bool lowest = choice == QLatin1String("lowestdelay");
        const bool random = choice == QLatin1String("random");
        const bool lastUsed = choice == QLatin1String("lastused");

        bool chosenByQuickBest = false;
        // Example: fastest-server mode on, no provider type, no user pick: the quick best is
        // measured. A "lastused" type turns that mode off for the subscription.
        if (!keep && (lowest || random || foreign || (settings.autoFastest && !lastUsed))) {
            std::optional<Server> picked;
            if (random) {
                QList<Server> shuffled = pool;
                std::shuffle(shuffled.begin(), shuffled.end(), *QRandomGenerator::global());
                // An empty pool falls back to the current server.
                picked = shuffled.isEmpty() ? current : std::optional<Server>(shuffled.first());
            } else {
                picked = co_await _quickBest(pool);
                if (!self)
                    co_return;
                stopped = epoch != m_connectEpoch;
                if (picked)
                    chosenByQuickBest = true;
                else
                    picked = foreign && !pool.isEmpty() ? std::optional<Server>(pool.first()) : current;
            }
            // A stop during the measurement leaves the selection untouched.
            if (picked && !stopped) {
                current = picked;
                selectedId = picked->id();
                if (!subId.isEmpty())
                    _rememberSub(subId);
            }
        }

        if (stopped) {
            // Stopped while choosing: only the end steps remain.
        } else if (!current) {
            error = L::tr("Сначала добавьте подписку");
            _notify();
        } else {
            bool stop = false;
            // UDP-only servers skip the ping check, as do kept choices.
            if (!keep && !current->udpOnly()) {
                std::optional<qint64> known;
                // A known ping is reused only while the pings are fresh or the quick best has just
                // measured it.
                if ((_pingsFresh() || chosenByQuickBest) && pings.contains(current->id()))
                    known = pings.value(current->id());
                qint64 latency = -1;
                if (known)
                    latency = *known;
                else
                    latency = co_await _quickPing(*current);
                if (!self)
                    co_return;
                stopped = epoch != m_connectEpoch;
                // A negative latency means no answer: the server is marked dead and the first
                // responding alternative replaces it; with none, the attempt goes on with the
                // current server.
                if (latency < 0 && !stopped) {
                    pings.insert(current->id(), -1);
                    if (auto alive = _firstAlive(*current, pool)) {
                        notifications.warning(L::trf("«{0}» не отвечает, подключаюсь к «{1}»",
                                                     {current->name(), alive->name()}));
                        selectedId = alive->id();
                        current = alive;
                    }
                }
            }

            // TUN mode needs the engine's permission first; a refusal without a message gets the
            // generic permission error.
            if (settings.proxyMode == ProxyMode::tun && !stopped) {
                bool ok = false;
                QString message;
                try {
                    auto engine = backend;
                    ok = co_await engine->prepare();
                } catch (const EngineFailure &e) {
                    message = e.message();
                }
                if (!self)
                    co_return;
                stopped = epoch != m_connectEpoch;
                if (!ok && !stopped) {
                    error = message.isEmpty() ? L::tr("Нет разрешения на создание VPN") : L::tr(message);
                    _notify();
                    stop = true;
                }
            }

            if (!stop && !stopped) {
                selectedId = current->id();
                // The selection is saved without waiting for the write.
                storage.saveSelected(selectedId);
                Subscription *owner = subscriptionOf(*current);
                if (owner && owner->id != rememberedSubId)
                    _rememberSub(owner->id);

                const std::optional<ProviderParams> params = paramsOf(*current);
                // Provider flags override the proxy mode; "proxy-enable" is checked second, so it
                // wins when both are set.
                if (params) {
                    if (params->flag(QStringLiteral("tun-enable")) == true)
                        settings.proxyMode = ProxyMode::tun;
                    if (params->flag(QStringLiteral("proxy-enable")) == true)
                        settings.proxyMode = ProxyMode::proxyOnly;
                }

                const std::optional<SubRouting> routing = owner ? owner->routing() : std::nullopt;
                std::optional<QString> address;
                if (params) {
                    ResolverOptions resolver;
                    resolver.clock = m_clock;
                    // Without provider parameters no address is resolved and the builder gets
                    // none.
                    address = co_await resolveServerAddress(*current, *params, resolver);
                    if (!self)
                        co_return;
                    stopped = epoch != m_connectEpoch;
                }
                // Throwing skips the build and start and goes straight to the end steps.
                if (stopped)
                    throw Stopped{};
                ConfigBuilder builder{settings, params, address, m_options.target};
                VpnProfile profile;
                profile.config = builder.build(*current, routing);
                // The mihomo configuration is built without provider parameters or a resolved
                // address.
                if (current->viaMihomo())
                    profile.mihomo = ConfigBuilder{settings, std::nullopt, std::nullopt, m_options.target}.mihomoConfig(
                        *current);
                profile.serverName = current->name();
                profile.mode = settings.proxyMode == ProxyMode::tun ? QStringLiteral("tun") : QStringLiteral("proxy");
                profile.systemProxy = settings.systemProxy;
                profile.httpPort = settings.httpPort;

                // Set before the start, so a start that fails with an error still lets the end
                // steps return the status to idle.
                handedOver = true;
                auto engine = backend;
                co_await engine->start(std::move(profile));
                if (!self)
                    co_return;
            }
        }
    } catch (const Stopped &) {
    } catch (const FileSystemFailure &e) {
        error = e.message();
        _notify();
    } catch (const EngineFailure &e) {
        error = e.message().isEmpty() ? L::tr("Ошибка запуска") : e.message();
        _notify();
    } catch (const ConfigBuildError &) {
        // A server whose configuration cannot be built is the user's to replace.
        error = L::tr("Сервер настроен с ошибкой. Выберите другой");
        _notify();
    } catch (...) {
        // Unknown exceptions wait until the running flag and status are reset, then are rethrown.
        passOn = std::current_exception();
    }
    if (!self)
        co_return;

    connectRunning = false;
    // Example: a failed start sets an error while the status is still connecting, so it goes back
    // to idle; a successful hand-over leaves the status to the engine.
    if (ownStatus && status.is(vpn_state::connecting) && (!handedOver || error)) {
        status = VpnStatus::idle();
        _notify();
    }
    stopped = stopped || epoch != m_connectEpoch;
    if (pendingConnect) {
        Server next = *pendingConnect;
        pendingConnect.reset();
        // Only a request made after the last stop counts; after a stop nothing
        // was connected, so even the same server is connected now.
        if (m_pendingEpoch == m_connectEpoch && (stopped || !current || next.id() != current->id()))
            fireAndForget(connect(next), "pending connect");
    }
    if (passOn)
        std::rethrow_exception(passOn);
}

// Leaving connected with a known start time reports the session length in seconds, e.g. start at
// 10,000 ms and now 75,500 ms gives 65.
void AppController::_onStatus(const VpnStatus &next)
{
    const VpnStatus old = status;
    if (!next.is(vpn_state::connected) && old.is(vpn_state::connected) && old.connectedAt() > 0 &&
        m_options.countSession)
        m_options.countSession((m_clock->nowMs() - old.connectedAt()) / 1000);
    status = next;
    if (next.is(vpn_state::error))
        error = _friendly(next.error());
    // After a connection ends the user's pick is forgotten, so the next connect may choose
    // automatically again.
    if (next.is(vpn_state::idle) && (old.is(vpn_state::connected) || old.is(vpn_state::stopping)))
        userPicked = false;
    // The check starts only on the change into connected, not on repeated connected reports.
    if (next.is(vpn_state::connected) && !old.is(vpn_state::connected))
        fireAndForget(_verifyConnection(), "connection check");
    _notify();
}

// Checks in order: routing-rule download failures, configuration errors, administrator messages
// and texts containing a Cyrillic letter (shown as they are), and anything else becomes the
// generic failure pointing to the log. Example: "failed to parse config" becomes the configuration
// error.
QString AppController::_friendly(std::optional<QString> text)
{
    const QString t = text.value_or(QString());
    if (t.contains(QLatin1String("geosite")) || t.contains(QLatin1String("geoip")))
        return L::tr("Не удалось загрузить правила маршрутизации");
    if (t.contains(QLatin1String("config error")) || t.contains(QLatin1String("failed to parse")))
        return L::tr("Сервер настроен с ошибкой. Выберите другой");
    if (t.contains(QLatin1String("administrator")) || t.contains(L::tr("администратор")))
        return t;
    static const QRegularExpression cyrillic(QStringLiteral("[А-Яа-я]"));
    if (cyrillic.match(t).hasMatch())
        return t;
    return L::tr("Не удалось подключиться. Подробности в журнале");
}

QCoro::Task<> AppController::_verifyConnection()
{
    const std::optional<Server> server = selected();
    if (!server)
        co_return;
    QPointer<AppController> self(this);
    const quint64 epoch = m_connectEpoch;
    qint64 delay = -1;
    try {
        // The check measures through a ping-only configuration for the selected server; any throw
        // counts as no answer.
        const QString config = ConfigBuilder{settings, paramsOf(*server), std::nullopt, m_options.target}.buildForPing(*server);
        auto engine = backend;
        delay = co_await engine->measure(config, settings.pingUrl);
    } catch (...) {
        delay = -1;
    }
    if (!self)
        co_return;
    // A check that ends after the user disconnected has nothing to report.
    if (delay < 0 && epoch == m_connectEpoch)
        error = L::tr("Сервер не отвечает. Выберите другой.");
    // Notifies even when the check succeeded and nothing changed.
    _notify();
}

QCoro::Task<> AppController::handleLink(QString text)
{
    QPointer<AppController> self(this);
    // Captures the command, an optional server name after the slash and an optional query; letter
    // case of the scheme and command does not matter.
    static const QRegularExpression control(QStringLiteral("^kiv://(connect|disconnect|toggle)(?:/([^?]*))?(?:\\?(.*))?$"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = control.match(text.trimmed());
    // Any other text is tried as an import; a failure offers pasting by hand.
    if (!m.hasMatch()) {
        try {
            const bool added = co_await importAny(text);
            if (!self)
                co_return;
            if (added)
                notifications.success(L::tr("Подписка добавлена"));
        } catch (const std::exception &e) {
            if (!self)
                co_return;
            const QString message = failureText(e);
            notifications.error(message, L::tr("Вставить вручную"), [self] {
                if (self)
                    Q_EMIT self->pasteRequested();
            });
        }
        co_return;
    }

    const QString command = m.captured(1).toLower();
    const QString name = QUrl::fromPercentEncoding(m.captured(2).toUtf8()).toLower();
    QString query = m.captured(3);
    // Turning '+' into a space first makes the key read as form encoding would read it.
    query.replace(QLatin1Char('+'), QLatin1Char(' '));
    const QString key = QUrlQuery(query).queryItemValue(QStringLiteral("k"), QUrl::FullyDecoded);
    // An empty stored key never accepts a link, so with no key set every link asks first.
    const bool accepted = !settings.linkKey.isEmpty() && settings.linkKey == key;

    const bool active = status.is(vpn_state::connected) || status.is(vpn_state::connecting);
    // Disconnect, or toggle while active, runs at once only with the right key; otherwise the user
    // confirms with the notification's button.
    if (command == QLatin1String("disconnect") || (command == QLatin1String("toggle") && active)) {
        if (accepted) {
            co_await disconnect();
            co_return;
        }
        notifications.warning(L::tr("Ссылка просит отключить VPN"), L::tr("Отключить"), [self] {
            if (self)
                fireAndForget(self->disconnect(), "disconnect from link");
        });
        co_return;
    }

    // Connect or toggle while already connected does nothing.
    if (status.is(vpn_state::connected))
        co_return;
    std::optional<Server> target;
    // The first server whose lowercased name contains the given name is used; no match or no name
    // connects the selected server.
    if (!name.isEmpty()) {
        for (const Server &s : allServers()) {
            if (s.name().toLower().contains(name)) {
                target = s;
                break;
            }
        }
    }
    co_await connect(target);
}

} // namespace kiv
