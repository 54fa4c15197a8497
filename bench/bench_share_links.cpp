// Parses a body of 10,000 mixed share links into servers; reports the time
// per link and the heap held per parsed server.
#include "features/subscription/data/share_links.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QStringList>
#include <QUrl>

#include <malloc.h>

#include <cstdio>
#include <vector>

using namespace kiv;

namespace {

QString vmessBody(int i)
{
    const QByteArray json =
        QByteArrayLiteral(R"({"v":"2","ps":"NL vmess )") + QByteArray::number(i) +
        QByteArrayLiteral(R"(","add":"nl.example.com","port":"443","id":"b831381d-6324-4d53-ad4f-8cda48b30811",)"
                          R"("aid":"0","scy":"auto","net":"ws","type":"none","host":"cdn.example.com","path":"/ray",)"
                          R"("tls":"tls","sni":"nl.example.com","alpn":"h2,http/1.1","fp":"chrome"})");
    return QString::fromLatin1(json.toBase64());
}

QStringList mixedLinks(int count)
{
    const QStringList templates = {
        QStringLiteral("vless://b831381d-6324-4d53-ad4f-8cda48b30811@de%1.example.com:443?encryption=none&flow=xtls-rprx-"
                       "vision&security=reality&sni=www.microsoft.com&fp=chrome&pbk=SbVKOEMjK0sIlbwg4akyBg5mL5KZwwB-"
                       "ed4eEE7YnRc&sid=6ba85179e30d4fc2&type=tcp&headerType=none#%F0%9F%87%A9%F0%9F%87%AA%20Germany%20%1"),
        QStringLiteral("vless://b831381d-6324-4d53-ad4f-8cda48b30811@[2001:db8::%1]:8443?type=ws&security=tls&path=%2Fws"
                       "%3Fed%3D2048&host=cdn.example.com&sni=cdn.example.com&fp=chrome#WS%20%1"),
        // The vmess body is base64: its number is put in before encoding (below).
        QStringLiteral("vmess://%1"),
        QStringLiteral("trojan://p%40ss%1@tr.example.com:443?sni=tr.example.com&type=grpc&serviceName=svc#Trojan%20%1"),
        QStringLiteral("ss://Y2hhY2hhMjAtaWV0Zi1wb2x5MTMwNTpzZWNyZXQ@ss%1.example.com:8388#SS%20%1"),
        QStringLiteral("hysteria2://auth%1@hy.example.com:443?sni=hy.example.com&obfs=salamander&obfs-password=pw&up="
                       "100&down=50#Hy2%20%1"),
        QStringLiteral("wireguard://cHJpdmF0ZWtleQ%3D%3D@wg%1.example.com:51820?publickey=cHVibGlja2V5&address=10.0.0.2,"
                       "fd00::2&reserved=1,2,3&mtu=1420#WG%20%1"),
        QStringLiteral("tuic://uuid:pass@tuic%1.example.com:443?congestion_control=bbr&alpn=h3&sni=t.example#TUIC%20%1"),
        QStringLiteral("socks5://user:pass@so%1.example:1080#Socks%20%1"),
        QStringLiteral("vless://uuid@x%1.example:443?type=xhttp&path=/xh&mode=auto&security=tls&sni=x.example&alpn=h2"
                       "#%D0%A4%D0%B8%D0%BD%D0%BB%D1%8F%D0%BD%D0%B4%D0%B8%D1%8F%20%1"),
    };
    QStringList out;
    out.reserve(count);
    for (int i = 0; i < count; ++i) {
        const QString &t = templates[i % templates.size()];
        if (t == QLatin1String("vmess://%1"))
            out.append(t.arg(vmessBody(i)));
        else
            out.append(t.arg(i));
    }
    return out;
}

const QStringList &body()
{
    static const QStringList links = mixedLinks(10000);
    return links;
}

void BM_ParseBody(benchmark::State &state)
{
    const QStringList &links = body();
    std::size_t parsed = 0;
    for (auto _ : state) {
        std::vector<Server> servers;
        servers.reserve(std::size_t(links.size()));
        for (const QString &l : links)
            if (auto s = parseLink(l))
                servers.push_back(std::move(*s));
        parsed = servers.size();
        benchmark::DoNotOptimize(servers.data());
        // Freeing the list is not part of reading it.
        state.PauseTiming();
        servers = {};
        state.ResumeTiming();
    }
    if (parsed != std::size_t(links.size()))
        state.SkipWithError("a link did not parse");
    state.SetItemsProcessed(state.iterations() * links.size());
    state.counters["us_per_link"] = benchmark::Counter(
        double(state.iterations()) * double(links.size()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
        benchmark::Counter::kIs1000);
}
BENCHMARK(BM_ParseBody)->Unit(benchmark::kMillisecond);

// One scheme at a time, each against QUrl reading the same texts.
QStringList schemeLinks(const char *scheme)
{
    const QString prefix = QString::fromLatin1(scheme) + QStringLiteral("://");
    QStringList out;
    for (const QString &l : body())
        if (l.startsWith(prefix))
            out.append(l);
    return out;
}

void BM_ParseScheme(benchmark::State &state, const char *scheme)
{
    const QStringList links = schemeLinks(scheme);
    for (auto _ : state)
        for (const QString &l : links)
            benchmark::DoNotOptimize(parseLink(l));
    state.counters["us_per_link"] = benchmark::Counter(
        double(state.iterations()) * double(links.size()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
        benchmark::Counter::kIs1000);
}

void BM_QUrlScheme(benchmark::State &state, const char *scheme)
{
    const QStringList links = schemeLinks(scheme);
    for (auto _ : state)
        for (const QString &l : links) {
            const QUrl url(l);
            benchmark::DoNotOptimize(url.isValid());
        }
    state.counters["us_per_link"] = benchmark::Counter(
        double(state.iterations()) * double(links.size()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
        benchmark::Counter::kIs1000);
}

#define KIV_SCHEME_BENCH(name)                                                                                         \
    BENCHMARK_CAPTURE(BM_ParseScheme, name, #name)->Unit(benchmark::kMillisecond);                                     \
    BENCHMARK_CAPTURE(BM_QUrlScheme, name, #name)->Unit(benchmark::kMillisecond)
KIV_SCHEME_BENCH(vless);
KIV_SCHEME_BENCH(vmess);
KIV_SCHEME_BENCH(trojan);
KIV_SCHEME_BENCH(ss);
KIV_SCHEME_BENCH(hysteria2);
KIV_SCHEME_BENCH(wireguard);
KIV_SCHEME_BENCH(tuic);
KIV_SCHEME_BENCH(socks5);

// Heap in use per parsed server, measured around building the list.
void reportMemory()
{
    const QStringList &links = body();
    malloc_trim(0);
    const std::size_t before = mallinfo2().uordblks;
    std::vector<Server> servers;
    servers.reserve(std::size_t(links.size()));
    for (const QString &l : links)
        if (auto s = parseLink(l))
            servers.push_back(std::move(*s));
    const std::size_t after = mallinfo2().uordblks;
    std::printf("servers: %zu, heap per parsed server: %.0f bytes (source text included)\n", servers.size(),
                double(after - before) / double(servers.size()));
}

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    reportMemory();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
