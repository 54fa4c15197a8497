// Subscription bodies: a large Clash document against yaml-cpp's bare load of
// the same text (our conversion should cost no more than the load itself),
// and a large base64 link list.
#include "core/clock.h"
#include "core/net/http_client.h"
#include "features/subscription/data/subscription_body.h"
#include "features/subscription/data/subscription_response.h"

#include <benchmark/benchmark.h>
#include <yaml-cpp/yaml.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QString>
#include <QTimer>

namespace {

QString clashDocument(int proxies)
{
    QString doc = QStringLiteral("mixed-port: 7890\nmode: rule\n"
                                 "tls-base: &tls\n  tls: true\n  client-fingerprint: chrome\n  udp: true\n"
                                 "proxies:\n");
    QString names;
    for (int i = 0; i < proxies; ++i) {
        const QString n = QStringLiteral("🇩🇪 Node %1").arg(i);
        names += QStringLiteral("      - \"%1\"\n").arg(n);
        switch (i % 5) {
        case 0:
            doc += QStringLiteral("  - name: \"%1\"\n    type: vless\n    server: n%2.example.com\n    port: 443\n"
                                  "    uuid: 11111111-2222-4333-8444-%3\n    network: tcp\n    flow: xtls-rprx-vision\n"
                                  "    servername: www.example.com\n    <<: *tls\n"
                                  "    reality-opts: {public-key: pUbK3yPUBK3ypubk3y, short-id: ab12}\n")
                       .arg(n)
                       .arg(i)
                       .arg(i, 12, 10, QLatin1Char('0'));
            break;
        case 1:
            doc += QStringLiteral("  - name: \"%1\"\n    type: vmess\n    server: n%2.example.com\n    port: 443\n"
                                  "    uuid: 11111111-2222-4333-8444-%3\n    alterId: 0\n    cipher: auto\n"
                                  "    network: ws\n    ws-opts: {path: /ws, headers: {Host: cdn.example.com}}\n"
                                  "    <<: *tls\n")
                       .arg(n)
                       .arg(i)
                       .arg(i, 12, 10, QLatin1Char('0'));
            break;
        case 2:
            doc +=
                QStringLiteral("  - {name: \"%1\", type: trojan, server: n%2.example.com, port: 443, password: "
                               "secret%2, sni: n%2.example.com, network: grpc, grpc-opts: {grpc-service-name: gun}}\n")
                    .arg(n)
                    .arg(i);
            break;
        case 3:
            doc += QStringLiteral("  - {name: \"%1\", type: ss, server: n%2.example.com, port: 8388, cipher: "
                                  "chacha20-ietf-poly1305, password: secret%2}\n")
                       .arg(n)
                       .arg(i);
            break;
        default:
            doc += QStringLiteral("  - {name: \"%1\", type: hysteria2, server: n%2.example.com, port: 443, password: "
                                  "secret%2, sni: n%2.example.com, ports: 20000-30000}\n")
                       .arg(n)
                       .arg(i);
            break;
        }
    }
    doc += QStringLiteral("proxy-groups:\n  - name: Auto\n    type: url-test\n    proxies:\n") + names;
    doc += QStringLiteral("  - name: Select\n    type: select\n    proxies:\n") + names;
    doc += QStringLiteral("rules:\n  - DOMAIN-SUFFIX,example.ru,DIRECT\n  - GEOIP,RU,DIRECT\n  - MATCH,Auto\n");
    return doc;
}

QString base64Links(int links)
{
    QString plain;
    for (int i = 0; i < links; ++i) {
        if (i % 2)
            plain += QStringLiteral("vless://11111111-2222-4333-8444-555555555555@n%1.example.com:443?type=ws&security="
                                    "tls&path=%2Fws&host=cdn.example.com&sni=n%1.example.com&fp=chrome#%F0%9F%87%A9%F0%"
                                    "9F%87%AA%20Node%20%1\n")
                         .arg(i);
        else
            plain +=
                QStringLiteral("trojan://secret%1@n%1.example.com:443?security=tls&sni=n%1.example.com#Node%20%1\n")
                    .arg(i);
    }
    return QString::fromLatin1(plain.toUtf8().toBase64());
}

void BM_ClashDocument(benchmark::State &state)
{
    const QString doc = clashDocument(int(state.range(0)));
    const std::string utf8 = doc.toStdString();
    double bareNs = 0;
    double oursNs = 0;
    std::int64_t rounds = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        const YAML::Node bare = YAML::Load(utf8);
        benchmark::DoNotOptimize(bare);
        bareNs += double(t.nsecsElapsed());
        t.restart();
        const QList<kiv::Server> servers = kiv::parseSubscriptionBody(doc);
        benchmark::DoNotOptimize(servers);
        oursNs += double(t.nsecsElapsed());
        ++rounds;
        if (servers.size() != state.range(0) + 1)
            state.SkipWithError("unexpected server count");
    }
    state.counters["bare_load_ms"] = bareNs / double(rounds) / 1e6;
    state.counters["ours_ms"] = oursNs / double(rounds) / 1e6;
    state.counters["ratio"] = oursNs / bareNs;
}
BENCHMARK(BM_ClashDocument)->Arg(2000)->Unit(benchmark::kMillisecond)->Iterations(5);

// The same document read by itself and by yaml-cpp alone, as separate
// figures, so repetitions give a median and a minimum for each.
void BM_MihomoServers(benchmark::State &state)
{
    const QString doc = clashDocument(int(state.range(0)));
    for (auto _ : state) {
        const QList<kiv::Server> servers = kiv::parseSubscriptionBody(doc);
        benchmark::DoNotOptimize(servers);
        if (servers.size() != state.range(0) + 1)
            state.SkipWithError("unexpected server count");
    }
}
BENCHMARK(BM_MihomoServers)->Arg(5000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_MihomoYamlLoad(benchmark::State &state)
{
    const std::string utf8 = clashDocument(int(state.range(0))).toStdString();
    for (auto _ : state) {
        const YAML::Node bare = YAML::Load(utf8);
        benchmark::DoNotOptimize(bare);
    }
}
BENCHMARK(BM_MihomoYamlLoad)->Arg(5000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Base64Links(benchmark::State &state)
{
    const QString body = base64Links(int(state.range(0)));
    for (auto _ : state) {
        const QList<kiv::Server> servers = kiv::parseSubscriptionBody(body);
        benchmark::DoNotOptimize(servers);
        if (servers.size() != state.range(0))
            state.SkipWithError("unexpected server count");
    }
}
BENCHMARK(BM_Base64Links)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(5);

// The longest the event loop goes without turning while a downloaded
// 5,000-proxy document becomes a subscription: a 1 ms probe timer records the
// widest gap between its ticks.
void BM_MihomoUpdateStall(benchmark::State &state)
{
    static int argc = 1;
    static char name[] = "bench_subscription_body";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    const QString doc = clashDocument(int(state.range(0)));
    for (auto _ : state) {
        kiv::net::HttpResponse response;
        response.status = 200;
        response.body = doc.toUtf8();
        QElapsedTimer sinceTick;
        double gapMs = 0;
        QTimer probe;
        probe.setInterval(1);
        QObject::connect(&probe, &QTimer::timeout, [&] {
            gapMs = std::max(gapMs, double(sinceTick.nsecsElapsed()) / 1e6);
            sinceTick.restart();
        });
        sinceTick.start();
        probe.start();
        const kiv::Subscription sub = QCoro::waitFor(kiv::SubscriptionResponse::_apply(
            kiv::Subscription(QStringLiteral("s"), QStringLiteral("S"), QStringLiteral("https://s.example/sub")),
            std::move(response), kiv::net::HttpClient::shared(), kiv::systemClock()));
        probe.stop();
        gapMs = std::max(gapMs, double(sinceTick.nsecsElapsed()) / 1e6);
        if (sub.servers.size() != state.range(0) + 1)
            state.SkipWithError("unexpected server count");
        state.counters["stall_ms"] = gapMs;
    }
}
BENCHMARK(BM_MihomoUpdateStall)->Arg(5000)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
