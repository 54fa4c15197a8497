// A refresh of 200 subscriptions of 25 servers each, every one downloaded
// from a loopback server: the total time until every update has ended and
// its list is stored, and the longest turn of the event loop meanwhile (a
// timer that asks for a turn every millisecond measures the gaps).
#include "app_controller.h"
#include "core/storage/key_source.h"
#include "core/storage/preference_store.h"
#include "core/storage/protected_store.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>
#include <vector>

using namespace kiv;

namespace {

constexpr int kSubscriptions = 200;
constexpr int kServers = 25;

class IdleEngine : public VpnBackend
{
public:
    QCoro::Task<> start(VpnProfile) override { co_return; }
    QCoro::Task<> stop() override { co_return; }
    QCoro::Task<bool> prepare() override { co_return true; }
    QCoro::Task<qint64> measure(QString, QString) override { co_return -1; }
    QMetaObject::Connection states(QObject *, std::function<void(const VpnStatus &)>) override { return {}; }
    QCoro::Task<DeviceInfo> device() override { co_return DeviceInfo{}; }
    QCoro::Task<QString> coreVersion() override { co_return QString(); }
    QString logs() const override { return QString(); }
    void clearLogs() override {}
    QCoro::Task<> setAutoBoot(bool) override { co_return; }
    std::optional<QString> takeLink() override { return std::nullopt; }
    void onLink(std::function<void(QString)>) override {}
};

// Answers every request with the same list of share links, then closes.
class LinkServer : public QTcpServer
{
public:
    LinkServer()
    {
        for (int i = 0; i < kServers; ++i)
            m_body +=
                "trojan://secret@s" + QByteArray::number(i) + ".example:443#Server%20" + QByteArray::number(i) + "\n";
        listen(QHostAddress::LocalHost, 0);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    m_seen[s] += s->readAll();
                    if (!m_seen[s].contains("\r\n\r\n"))
                        return;
                    m_seen.remove(s);
                    s->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\nContent-Length: " +
                             QByteArray::number(m_body.size()) + "\r\n\r\n" + m_body);
                    s->disconnectFromHost();
                });
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }

private:
    QByteArray m_body;
    QHash<QTcpSocket *, QByteArray> m_seen;
};

QCoro::Task<> updateAll(AppController *app, std::shared_ptr<int> left, std::shared_ptr<QString> failure)
{
    std::vector<QCoro::Task<>> running;
    for (const Subscription &s : app->subscriptions)
        running.push_back(app->updateSubscription(s.id));
    for (auto &task : running) {
        try {
            co_await std::move(task);
        } catch (const std::exception &e) {
            *failure =
                failureText(e) + QStringLiteral(" (") + QString::fromUtf8(e.what()) + QLatin1Char(')');
        }
    }
    *left = 0;
}

void BM_Refresh200x25(benchmark::State &state)
{
    LinkServer server;
    double longestStall = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        PreferenceStore::setShared(std::make_shared<PreferenceStore>(dir.filePath(QStringLiteral("prefs.ini"))));
        ProtectedStore::setShared(std::make_shared<ProtectedStore>(dir.filePath(QStringLiteral("protected")),
                                                                   std::make_shared<MemoryKeySource>()));
        AppController::Options o;
        o.backend = std::make_shared<IdleEngine>();
        auto app = std::make_unique<AppController>(o);
        for (int i = 0; i < kSubscriptions; ++i)
            app->subscriptions << Subscription(
                QString::number(1000 + i), QStringLiteral("S"),
                QStringLiteral("http://127.0.0.1:%1/s/%2").arg(server.serverPort()).arg(i));
        state.ResumeTiming();

        QElapsedTimer turn;
        qint64 longest = 0;
        QTimer tick;
        tick.setInterval(1);
        QObject::connect(&tick, &QTimer::timeout, [&] { longest = std::max(longest, turn.restart()); });
        turn.start();
        tick.start();
        auto left = std::make_shared<int>(1);
        auto failure = std::make_shared<QString>();
        QCoro::Task<> refresh = updateAll(app.get(), left, failure);
        while (*left != 0 || ProtectedStore::writesInFlight() > 0)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        tick.stop();
        longestStall = std::max(longestStall, double(longest));

        state.PauseTiming();
        if (app->subscriptions.first().servers.size() != kServers) {
            state.ResumeTiming();
            state.SkipWithError(("the downloads did not arrive: " + failure->toStdString() + " servers " +
                                 std::to_string(app->subscriptions.first().servers.size()))
                                    .c_str());
            break;
        }
        app.reset();
        ProtectedStore::setShared(nullptr);
        PreferenceStore::setShared(nullptr);
        state.ResumeTiming();
    }
    state.counters["longest_stall_ms"] = longestStall;
}
BENCHMARK(BM_Refresh200x25)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
