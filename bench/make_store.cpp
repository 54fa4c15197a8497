// Writes a store of generated servers (mixed vless/vmess/trojan/ss/hysteria2
// over several subscriptions) through the program's own storage, into the
// folders of the current HOME. Usage: make_store [servers] [subscriptions] [quiet]
// "quiet" also stores settings that neither ping nor update on start.
#include "features/subscription/data/share_links.h"
#include "storage/storage.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>

#include <cstdio>

using namespace kiv;

namespace {

QString vmessLink(int i)
{
    // Builds a vmess share link by base64-encoding a JSON object in which only the display name
    // and the host carry the index. For example, i = 6 gives the name "NL vmess 6" and the host
    // nl6.example.com.
    const QByteArray json =
        QByteArrayLiteral(R"({"v":"2","ps":"NL vmess )") + QByteArray::number(i) + QByteArrayLiteral(R"(","add":"nl)") +
        QByteArray::number(i) +
        QByteArrayLiteral(R"(.example.com","port":"443","id":"b831381d-6324-4d53-ad4f-8cda48b30811",)"
                          R"("aid":"0","scy":"auto","net":"ws","type":"none","host":"cdn.example.com","path":"/ray",)"
                          R"("tls":"tls","sni":"nl.example.com","alpn":"h2,http/1.1","fp":"chrome"})");
    // Base64 output is plain ASCII, so reading it as Latin-1 loses nothing.
    return QStringLiteral("vmess://") + QString::fromLatin1(json.toBase64());
}

QString link(int i)
{
    // The protocol comes from i % 5: 0 is vless, 1 vmess, 2 trojan, 3 ss and anything else
    // hysteria2. For example, i = 7 gives 7 % 5 = 2, a trojan link to tr7.example.com.
    switch (i % 5) {
    case 0:
        // QString::arg replaces only the lowest-numbered marker, %1, in every place it appears.
        // Percent escapes such as %20 or %87 read as higher markers and so stay as written.
        return QStringLiteral(
                   "vless://b831381d-6324-4d53-ad4f-8cda48b30811@de%1.example.com:443?encryption=none&flow="
                   "xtls-rprx-vision&security=reality&sni=www.example.com&fp=chrome&pbk=SbVKOEMjK0sIlbwg4akyB"
                   "g5mL5KZwwB-ed4eEE7YnRc&sid=6ba85179e30d4fc2&type=tcp&headerType=none#%F0%9F%87%A9%F0%9F%87"
                   "%AA%20Germany%20%1")
            .arg(i);
    case 1:
        return vmessLink(i);
    case 2:
        // In "p%40ss%1", %40 counts as a higher marker, so only %1 becomes the index.
        return QStringLiteral("trojan://p%40ss%1@tr%1.example.com:443?sni=tr.example.com&type=grpc&serviceName=svc#"
                              "Trojan%20%1")
            .arg(i);
    case 3:
        return QStringLiteral("ss://Y2hhY2hhMjAtaWV0Zi1wb2x5MTMwNTpzZWNyZXQ@ss%1.example.com:8388#SS%20%1").arg(i);
    default:
        return QStringLiteral("hysteria2://auth%1@hy%1.example.com:443?sni=hy.example.com&obfs=salamander&obfs-"
                              "password=pw&up=100&down=50#Hy2%20%1")
            .arg(i);
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The names are set before any Storage object is built, so anything derived from them names
    // the kiv program.
    QCoreApplication::setApplicationName(QStringLiteral("kiv"));
    QCoreApplication::setOrganizationName(QStringLiteral("kiv"));
    const QStringList args = app.arguments();
    // Without arguments this makes 5000 servers over 5 subscriptions. Text that is not a number
    // gives 0 from toInt, and 0 or fewer subscriptions means the outer loop never runs and an
    // empty list is stored.
    const int servers = args.size() > 1 ? args[1].toInt() : 5000;
    const int subs = args.size() > 2 ? args[2].toInt() : 5;
    const bool quiet = args.size() > 3 && args[3] == QLatin1String("quiet");
    QList<Subscription> list;
    for (int s = 0; s < subs; ++s) {
        Subscription sub(QStringLiteral("sub%1").arg(s), QStringLiteral("Provider %1").arg(s),
                         QStringLiteral("https://sub%1.example.com/s/token").arg(s));
        // Servers are dealt round-robin: subscription s takes indices s, s+subs, s+2·subs and so
        // on, so each index lands in exactly one subscription. With 5 subscriptions, i % 5 equals
        // s, so sub0 holds only vless and sub1 only vmess.
        for (int i = s; i < servers; i += subs) {
            // A link the parser refuses is skipped, so a subscription can hold fewer servers than
            // it was dealt.
            if (auto server = parseLink(link(i)))
                sub.servers.append(std::move(*server));
        }
        list.append(std::move(sub));
    }
    try {
        // waitFor blocks until the coroutine finishes, and an exception thrown inside it reaches
        // the catch below.
        QCoro::waitFor(Storage().saveSubscriptions(list));
        if (quiet) {
            AppSettings settings;
            settings.pingOnOpen = false;
            settings.updateOnLaunch = false;
            QCoro::waitFor(Storage().saveSettings(settings));
        }
    } catch (const std::exception &e) {
        // On failure nothing goes to stdout and the exit code is 1.
        std::fprintf(stderr, "store not written: %s\n", e.what());
        return 1;
    }
    // The total is counted from the servers actually kept, not from the requested number.
    qsizetype n = 0;
    for (const Subscription &s : list)
        n += s.servers.size();
    // qsizetype varies in width, so both values are cast to match %lld.
    std::printf("servers=%lld subscriptions=%lld\n", static_cast<long long>(n), static_cast<long long>(list.size()));
    return 0;
}
