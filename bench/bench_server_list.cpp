// The server list with 5,000 servers at 1120 x 720: the time of one frame
// while scrolling (a full repaint of the window after moving the list), and
// the time to bring the list up to date and draw it after the stored list
// arrives at start-up, after the subscription was replaced by a fresh
// download of 5,000 servers, after one latency result and after a new pick.
// A bare window's frame is the baseline.
#include "app_controller.h"
#include "core/storage/key_source.h"
#include "core/storage/preference_store.h"
#include "core/storage/protected_store.h"
#include "core/theme/theme.h"
#include "features/servers/server_list.h"
#include "features/subscription/data/share_links.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>

#include <malloc.h>
#include <time.h>

#include <memory>

using namespace kiv;

namespace {

// An engine that never runs anything: the list only reads the controller.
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

QList<Server> servers(int count, int round)
{
    static const char *const templates[] = {
        "vless://0b5e2c9a-6f5d-4c1e-9a8b-1c2d3e4f5a6b@de%1.example.com:443?security=reality&type=grpc"
        "#%F0%9F%87%A9%F0%9F%87%AA%20Germany%20%1-%2",
        "trojan://secret@nl%1.example.com:443#%F0%9F%87%B3%F0%9F%87%B1%20Netherlands%20%1-%2",
        "ss://YWVzLTI1Ni1nY206cGFzcw@fi%1.example.com:8388#%F0%9F%87%AB%F0%9F%87%AE%20Finland%20%1-%2",
        "trojan://secret@eu%1.example.com:443#%F0%9F%87%AA%F0%9F%87%BA%20Europe%20%1-%2",
        "trojan://secret@x%1.example.com:443#Plain%20server%20with%20a%20rather%20long%20name%20%1-%2",
    };
    QList<Server> out;
    out.reserve(count);
    for (int i = 0; i < count; ++i) {
        auto s = parseLink(QString::fromLatin1(templates[i % 5]).arg(i).arg(round));
        if (s)
            out << *s;
    }
    return out;
}

struct World
{
    QTemporaryDir dir;
    std::unique_ptr<AppController> app;
    std::unique_ptr<QWidget> window;
    ServerList *list = nullptr;
    int round = 0;

    World()
    {
        PreferenceStore::setShared(std::make_shared<PreferenceStore>(dir.filePath(QStringLiteral("prefs.ini"))));
        ProtectedStore::setShared(std::make_shared<ProtectedStore>(dir.filePath(QStringLiteral("protected")),
                                                                   std::make_shared<MemoryKeySource>()));
        AppController::Options o;
        o.backend = std::make_shared<IdleEngine>();
        app = std::make_unique<AppController>(o);
        Subscription s(QStringLiteral("big"), QStringLiteral("Big provider"), QStringLiteral("https://sub.example/b"));
        s.servers = servers(5000, round);
        app->subscriptions = {s};
        app->selectedId = s.servers[3].id();
        window = std::make_unique<QWidget>();
        applyTheme(window.get(), buildTheme(Brightness::dark));
        list = new ServerList(app.get(), window.get());
        list->setGeometry(0, 0, 1120, 720);
        window->resize(1120, 720);
        window->show();
        QCoreApplication::processEvents();
        list->flush();
        QCoreApplication::processEvents();
    }
};

std::unique_ptr<World> g_world;

double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

World &world()
{
    if (!g_world)
        g_world = std::make_unique<World>();
    return *g_world;
}

void BM_BareWindowFrame(benchmark::State &state)
{
    QWidget bare;
    applyTheme(&bare, buildTheme(Brightness::dark));
    bare.resize(1120, 720);
    bare.show();
    QCoreApplication::processEvents();
    for (auto _ : state)
        bare.repaint();
}
BENCHMARK(BM_BareWindowFrame)->Unit(benchmark::kMillisecond);

void BM_ScrollFrame5000(benchmark::State &state)
{
    World &w = world();
    QScrollBar *bar = w.list->scrollArea()->verticalScrollBar();
    if (bar->maximum() < 100000)
        state.SkipWithError("the list is not as tall as 5,000 rows");
    int value = 0;
    for (auto _ : state) {
        // About a wheel step and a half per frame, through the whole list.
        value = (value + 37) % bar->maximum();
        bar->setValue(value);
        w.window->repaint();
    }
}
BENCHMARK(BM_ScrollFrame5000)->Unit(benchmark::kMillisecond);

// The replaced servers are let go on later turns of the loop; the longest of
// those turns is timed on its own, in processor time (release_turn_cpu_ms).
void rebuild(benchmark::State &state, const QString &sortType)
{
    World &w = world();
    w.app->subscriptions.first().params.set(QStringLiteral("subscriptions-sort-type"), sortType);
    double releaseMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Subscription &s = w.app->subscriptions.first();
        s.servers = servers(5000, ++w.round);
        state.ResumeTiming();
        Q_EMIT w.app->changed();
        w.list->flush();
        w.window->repaint();
        state.PauseTiming();
        // One call delivers what was posted before it: one turn's work.
        for (int turns = 0; turns < 40; ++turns) {
            const double from = threadCpuMs();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
            releaseMs = std::max(releaseMs, threadCpuMs() - from);
        }
        state.ResumeTiming();
    }
    state.counters["release_turn_cpu_ms"] = releaseMs;
    w.app->subscriptions.first().params.set(QStringLiteral("subscriptions-sort-type"), QString());
}

void BM_Rebuild5000(benchmark::State &state)
{
    rebuild(state, QString());
}
BENCHMARK(BM_Rebuild5000)->Unit(benchmark::kMillisecond);

// The same with the provider's order by name: every server's name is a sort key.
void BM_Rebuild5000ByName(benchmark::State &state)
{
    rebuild(state, QStringLiteral("alphabet"));
}
BENCHMARK(BM_Rebuild5000ByName)->Unit(benchmark::kMillisecond);

// The home screen is up with no subscription when the stored list arrives.
// Also reports the heap the list keeps for its rows, per server.
void BM_StoredListArrives5000(benchmark::State &state)
{
    World &w = world();
    const QList<Subscription> stored = w.app->subscriptions;
    double perServer = 0;
    for (auto _ : state) {
        state.PauseTiming();
        w.app->subscriptions.clear();
        Q_EMIT w.app->changed();
        w.list->flush();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        w.window->repaint();
        const size_t before = mallinfo2().uordblks;
        state.ResumeTiming();
        w.app->subscriptions = stored;
        Q_EMIT w.app->changed();
        w.list->flush();
        w.window->repaint();
        state.PauseTiming();
        perServer = (double(mallinfo2().uordblks) - double(before)) / 5000.0;
        state.ResumeTiming();
    }
    state.counters["list_heap_bytes_per_server"] = perServer;
}
BENCHMARK(BM_StoredListArrives5000)->Unit(benchmark::kMillisecond);

// One latency result for a server on screen.
void BM_PingResult5000(benchmark::State &state)
{
    World &w = world();
    w.list->scrollArea()->verticalScrollBar()->setValue(0);
    const QString id = w.app->subscriptions.first().servers[5].id();
    qint64 ms = 40;
    for (auto _ : state) {
        w.app->pings.insert(id, ms++ % 900);
        Q_EMIT w.app->changed();
        w.list->flush();
        w.window->repaint();
    }
    w.app->pings.clear();
}
BENCHMARK(BM_PingResult5000)->Unit(benchmark::kMillisecond);

// The pick moves between two servers on screen.
void BM_SelectionChange5000(benchmark::State &state)
{
    World &w = world();
    w.list->scrollArea()->verticalScrollBar()->setValue(0);
    const QString ids[] = {w.app->subscriptions.first().servers[2].id(), w.app->subscriptions.first().servers[6].id()};
    int turn = 0;
    for (auto _ : state) {
        w.app->selectedId = ids[turn++ % 2];
        Q_EMIT w.app->changed();
        w.list->flush();
        w.window->repaint();
    }
}
BENCHMARK(BM_SelectionChange5000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    g_world.reset();
    benchmark::Shutdown();
    return 0;
}
