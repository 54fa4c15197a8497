// Building the core configuration for one server; must stay well under 1 ms.
#include "features/subscription/domain/server.h"
#include "features/subscription/domain/sub_routing.h"
#include "features/vpn/config_builder.h"

#include <benchmark/benchmark.h>

using namespace kiv;

namespace {

Server sampleServer()
{
    const Json outbound = Json::parse(R"({"protocol":"vless","settings":{"vnext":[{"address":"nl.example.net","port":443,
      "users":[{"id":"8f2a4d1e-0000-4000-8000-000000000001","encryption":"none"}]}]},
      "streamSettings":{"network":"xhttp","security":"tls","xhttpSettings":{"path":"/x","mode":"auto"},
      "tlsSettings":{"serverName":"nl.example.net","fingerprint":"chrome","alpn":["h2","http/1.1"]}}})");
    return Server(QStringLiteral("vless://bench"), QStringLiteral("Bench"), QStringLiteral("vless"),
                  QStringLiteral("nl.example.net"), 443, QStringLiteral("xhttp"), QStringLiteral("tls"), outbound);
}

ConfigBuilder sampleBuilder()
{
    ConfigBuilder b;
    b.settings.proxyMode = ProxyMode::tun;
    b.settings.routingMode = RoutingMode::ruDirect;
    b.settings.mux = true;
    b.settings.fragment = true;
    for (int i = 0; i < 50; ++i)
        b.settings.directRules << QStringLiteral("site%1.example.ru").arg(i);
    b.provider = ProviderParams({{QStringLiteral("noises-enable"), QStringLiteral("1")},
                                 {QStringLiteral("noises-packet"), QStringLiteral("1,2,3")},
                                 {QStringLiteral("exclude-routes"), QStringLiteral("10.0.0.0/8 192.168.0.0/16")},
                                 {QStringLiteral("per-app-proxy-mode-windows"), QStringLiteral("bypass")},
                                 {QStringLiteral("per-app-proxy-list-windows-set"), QStringLiteral("a.exe,b.exe")}});
    b.serverAddress = QStringLiteral("203.0.113.1");
    return b;
}

void BM_BuildConfig(benchmark::State &state)
{
    const Server server = sampleServer();
    const ConfigBuilder builder = sampleBuilder();
    for (auto _ : state)
        benchmark::DoNotOptimize(builder.build(server, std::nullopt));
}
BENCHMARK(BM_BuildConfig)->Unit(benchmark::kMicrosecond);

void BM_BuildForPing(benchmark::State &state)
{
    const Server server = sampleServer();
    const ConfigBuilder builder = sampleBuilder();
    for (auto _ : state)
        benchmark::DoNotOptimize(builder.buildForPing(server));
}
BENCHMARK(BM_BuildForPing)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
