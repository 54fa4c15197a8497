// What each settings row stores, how it is stored, and what each row shows.
#include "settings_harness.h"

#include "core/i18n/l.h"
#include "core/widgets/text_block.h"

using namespace kiv;
using namespace kiv::test;

namespace {

const QString kNone = QStringLiteral("<none>");

// Columns shared by every store test: open names the settings row leading to the page, empty
// meaning the settings screen itself; how is either tap alone or answer steps separated by
// semicolons; expected is the field's compact JSON; reconnects says whether exactly one new engine
// start is due.
void addStoreColumns()
{
    QTest::addColumn<QString>("open");
    QTest::addColumn<QByteArray>("patch");
    QTest::addColumn<QString>("row");
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("reconnects");
}

// One user step on a row while connected, then the stored field and whether
// the connection was made again.
void runStoreRow()
{
    QFETCH(QString, open);
    QFETCH(QByteArray, patch);
    QFETCH(QString, row);
    QFETCH(QString, how);
    QFETCH(QString, field);
    QFETCH(QString, expected);
    QFETCH(bool, reconnects);

    // Each row starts from a fresh harness, so the patch and the fixture settings are the only
    // state carried in.
    SettingsHarness h(patch);
    // Connected first, so before counts the starts already made and the difference afterwards
    // comes from the user step alone.
    QVERIFY(h.connect());
    const qsizetype before = h.starts();
    QWidget *page = open.isEmpty() ? h.openSettings() : h.openFromSettings(open);
    QVERIFY(page);
    SettingRow *target = h.row(page, row);
    QVERIFY2(target, qPrintable(row));
    // The tap flips a switch row or opens the row's prompt, which the steps then answer in order:
    // pick:4;type:x picks option4 and then types x into the next prompt.
    h.tap(target);
    if (how != QLatin1String("tap"))
        for (const QString &step : how.split(QLatin1Char(';')))
            QVERIFY2(h.answer(step), qPrintable(step));
    // finish waits out the page's row work, and QTRY_COMPARE keeps polling the store in case the
    // save lands later still.
    h.finish(page);
    QTRY_COMPARE(h.stored(field), expected);
    // settle() after the stored value matches gives a reconnect set off by the same change time to
    // show up in starts().
    settle();
    // Exactly one start is required, so a change that restarts the engine twice fails just as one
    // that never restarts it does.
    QCOMPARE(h.starts() - before, reconnects ? 1 : 0);
    // Whatever changed, the connection must end up connected.
    QVERIFY(h.app().status.is(vpn_state::connected));
}

} // namespace

class TestSettingsPages : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void settingsScreenStores_data()
    {
        addStoreColumns();
        // An empty open means the rows sit on the settings screen itself.
        const QString s;
        // Option indices count from zero: pick:1 stores light and pick:2 stores system; no theme
        // change reconnects.
        QTest::newRow("theme light") << s << QByteArray("{}") << "Тема"
                                     << "pick:1"
                                     << "theme"
                                     << "\"light\"" << false;
        QTest::newRow("theme system") << s << QByteArray("{}") << "Тема"
                                      << "pick:2"
                                      << "theme"
                                      << "\"system\"" << false;
        // The patch stores light first, so the dismissal is seen to keep a value that differs from
        // the default.
        QTest::newRow("theme dismissed") << s << QByteArray("{\"theme\":\"light\"}") << "Тема"
                                         << "dismiss"
                                         << "theme"
                                         << "\"light\"" << false;
        // Index 2 of the language choice stores en.
        QTest::newRow("language english") << s << QByteArray("{}") << "Язык · Language"
                                          << "pick:2"
                                          << "language"
                                          << "\"en\"" << false;
        // A tap alone toggles a switch row; both of these switches start on, so the tap stores
        // false.
        QTest::newRow("push off") << s << QByteArray("{}") << "Уведомления от kiv"
                                  << "tap"
                                  << "pushEnabled"
                                  << "false" << false;
        QTest::newRow("statistics off") << s << QByteArray("{}") << "Обезличенная статистика"
                                        << "tap"
                                        << "statsEnabled"
                                        << "false" << false;
    }
    // Each store slot runs the shared body over its own data table.
    void settingsScreenStores() { runStoreRow(); }

    void connectionPageStores_data()
    {
        addStoreColumns();
        const QString p = QStringLiteral("Подключение");
        const QByteArray none("{}");
        // These three switches start off and store true; none of them reconnects.
        QTest::newRow("auto choice") << p << none << "Автовыбор сервера"
                                     << "tap"
                                     << "autoFastest"
                                     << "true" << false;
        QTest::newRow("connect on launch") << p << none << "Подключаться при запуске"
                                           << "tap"
                                           << "autoConnectOnLaunch"
                                           << "true" << false;
        QTest::newRow("start with system") << p << none << "Запускать вместе с системой"
                                           << "tap"
                                           << "autoConnectOnBoot"
                                           << "true" << false;
        // pick:3 stores trojan and dismissing leaves any; the preferred protocol never reconnects.
        QTest::newRow("protocol") << p << none << "Предпочитаемый протокол"
                                  << "pick:3"
                                  << "preferredProtocol"
                                  << "\"trojan\"" << false;
        QTest::newRow("protocol dismissed") << p << none << "Предпочитаемый протокол"
                                            << "dismiss"
                                            << "preferredProtocol"
                                            << "\"any\"" << false;
        // Both mode choices reconnect, including proxyOnly, the mode the fixture already runs in,
        // so picking the mode in force still counts as one start.
        QTest::newRow("mode tun") << p << none << "Режим работы"
                                  << "pick:0"
                                  << "proxyMode"
                                  << "\"tun\"" << true;
        QTest::newRow("mode proxy again") << p << none << "Режим работы"
                                          << "pick:1"
                                          << "proxyMode"
                                          << "\"proxyOnly\"" << true;
        // The system-proxy switch starts on, so the tap stores false and reconnects.
        QTest::newRow("system proxy") << p << none << "Системный прокси"
                                      << "tap"
                                      << "systemProxy"
                                      << "false" << true;
        // The MTU range is 1280 through 9000 inclusive; both bounds are stored and reconnect.
        QTest::newRow("mtu low bound") << p << none << "MTU"
                                       << "type:1280"
                                       << "mtu"
                                       << "1280" << true;
        QTest::newRow("mtu high bound") << p << none << "MTU"
                                        << "type:9000"
                                        << "mtu"
                                        << "9000" << true;
        // One past either bound, non-digits or only spaces leave 1500 stored and the engine
        // untouched, just like dismissing.
        QTest::newRow("mtu below") << p << none << "MTU"
                                   << "type:1279"
                                   << "mtu"
                                   << "1500" << false;
        QTest::newRow("mtu above") << p << none << "MTU"
                                   << "type:9001"
                                   << "mtu"
                                   << "1500" << false;
        QTest::newRow("mtu letters") << p << none << "MTU"
                                     << "type:15oo"
                                     << "mtu"
                                     << "1500" << false;
        QTest::newRow("mtu blanks") << p << none << "MTU"
                                    << "type:   "
                                    << "mtu"
                                    << "1500" << false;
        QTest::newRow("mtu dismissed") << p << none << "MTU"
                                       << "dismiss"
                                       << "mtu"
                                       << "1500" << false;
    }
    void connectionPageStores() { runStoreRow(); }

    void routingPageStores_data()
    {
        addStoreColumns();
        const QString p = QStringLiteral("Маршрутизация");
        const QByteArray none("{}");
        // Each routing mode is a tap on its own row, not a picker option; every one reconnects,
        // the mode already in force included.
        QTest::newRow("global") << p << none << "Весь трафик через VPN"
                                << "tap"
                                << "routingMode"
                                << "\"global\"" << true;
        QTest::newRow("ru direct") << p << none << "Российские сайты напрямую"
                                   << "tap"
                                   << "routingMode"
                                   << "\"ruDirect\"" << true;
        QTest::newRow("mode in force again") << p << none << "Как в подписке"
                                             << "tap"
                                             << "routingMode"
                                             << "\"subscription\"" << true;
        // The three lines are a domain, an empty line and a domain padded with spaces: the empty
        // line is dropped and the padding trimmed, leaving two rules.
        QTest::newRow("direct rules trimmed") << p << none << "Напрямую"
                                              << "lines:a.example.com|| b.example.com "
                                              << "directRules"
                                              << "[\"a.example.com\",\"b.example.com\"]" << true;
        // An empty text clears a list the patch filled, and still reconnects.
        QTest::newRow("proxy rules cleared") << p << QByteArray("{\"proxyRules\":[\"x.example.com\"]}") << "Через VPN"
                                             << "lines:"
                                             << "proxyRules"
                                             << "[]" << true;
        // Dismissing keeps the patched list and does not reconnect.
        QTest::newRow("block rules dismissed")
            << p << QByteArray("{\"blockRules\":[\"ads.example.com\"]}") << "Заблокировать"
            << "dismiss"
            << "blockRules"
            << "[\"ads.example.com\"]" << false;
        // Torrent routing and sniffing start on and QUIC blocking starts off; each tap reconnects.
        QTest::newRow("torrents") << p << none << "Торренты напрямую"
                                  << "tap"
                                  << "torrentDirect"
                                  << "false" << true;
        QTest::newRow("quic") << p << none << "Блокировать QUIC"
                              << "tap"
                              << "blockQuic"
                              << "true" << true;
        QTest::newRow("sniffing") << p << none << "Определение доменов"
                                  << "tap"
                                  << "sniffing"
                                  << "false" << true;
        // Option 0 of the domain strategy stores AsIs.
        QTest::newRow("domain strategy") << p << none << "Стратегия доменов"
                                         << "pick:0"
                                         << "domainStrategy"
                                         << "\"AsIs\"" << true;
    }
    void routingPageStores() { runStoreRow(); }

    void transportPageStores_data()
    {
        addStoreColumns();
        const QString p = QStringLiteral("Параметры транспорта");
        // The length and delay rows only appear with fragmentation on, and the streams row only
        // with mux on, so these patches turn them on first.
        const QByteArray fragment("{\"fragment\":true}");
        const QByteArray mux("{\"mux\":true}");
        // Both switches start off, and turning either on reconnects.
        QTest::newRow("fragment on") << p << QByteArray("{}") << "Фрагментация TLS"
                                     << "tap"
                                     << "fragment"
                                     << "true" << true;
        // Ranges are stored as the typed text, not parsed into numbers.
        QTest::newRow("length as typed") << p << fragment << "Длина фрагмента"
                                         << "type:100-200"
                                         << "fragmentLength"
                                         << "\"100-200\"" << true;
        // Blank input keeps the default length without a reconnect, and a dismissed delay keeps
        // its default likewise.
        QTest::newRow("length blanks") << p << fragment << "Длина фрагмента"
                                       << "type:   "
                                       << "fragmentLength"
                                       << "\"10-20\"" << false;
        QTest::newRow("delay as typed") << p << fragment << "Задержка"
                                        << "type:5-10"
                                        << "fragmentDelay"
                                        << "\"5-10\"" << true;
        QTest::newRow("delay dismissed") << p << fragment << "Задержка"
                                         << "dismiss"
                                         << "fragmentDelay"
                                         << "\"0\"" << false;
        QTest::newRow("mux on") << p << QByteArray("{}") << "Mux"
                                << "tap"
                                << "mux"
                                << "true" << true;
        // Streams range from 1 through 128; 0 and 129 leave the default 8 and do not reconnect.
        QTest::newRow("streams low bound") << p << mux << "Потоков Mux"
                                           << "type:1"
                                           << "muxConcurrency"
                                           << "1" << true;
        QTest::newRow("streams high bound") << p << mux << "Потоков Mux"
                                            << "type:128"
                                            << "muxConcurrency"
                                            << "128" << true;
        QTest::newRow("streams zero") << p << mux << "Потоков Mux"
                                      << "type:0"
                                      << "muxConcurrency"
                                      << "8" << false;
        QTest::newRow("streams above") << p << mux << "Потоков Mux"
                                       << "type:129"
                                       << "muxConcurrency"
                                       << "8" << false;
    }
    void transportPageStores() { runStoreRow(); }

    void dnsPageStores_data()
    {
        addStoreColumns();
        const QString p = QStringLiteral("DNS");
        const QByteArray none("{}");
        // An address matching no preset, used to show that failed own-address entries leave it in
        // place.
        const QByteArray own("{\"remoteDns\":\"https://dns.example.net/q\"}");
        // Options 0 and 1 each store a preset address and reconnect.
        QTest::newRow("preset") << p << none << "Защищённый DNS"
                                << "pick:1"
                                << "remoteDns"
                                << "\"https://8.8.8.8/dns-query\"" << true;
        QTest::newRow("preset in force again") << p << none << "Защищённый DNS"
                                               << "pick:0"
                                               << "remoteDns"
                                               << "\"https://1.1.1.1/dns-query\"" << true;
        // Option 4 is the own-address entry: it opens a second, text prompt, answered by the step
        // after the semicolon.
        QTest::newRow("own address") << p << none << "Защищённый DNS"
                                     << "pick:4;type:https://doh.example.org/dns-query"
                                     << "remoteDns"
                                     << "\"https://doh.example.org/dns-query\"" << true;
        // An empty own address, a dismissed text prompt or a dismissed choice all keep the patched
        // address and do not reconnect.
        QTest::newRow("own address empty") << p << own << "Защищённый DNS"
                                           << "pick:4;type:"
                                           << "remoteDns"
                                           << "\"https://dns.example.net/q\"" << false;
        QTest::newRow("own address dismissed") << p << own << "Защищённый DNS"
                                               << "pick:4;dismiss"
                                               << "remoteDns"
                                               << "\"https://dns.example.net/q\"" << false;
        QTest::newRow("choice dismissed") << p << own << "Защищённый DNS"
                                          << "dismiss"
                                          << "remoteDns"
                                          << "\"https://dns.example.net/q\"" << false;
        // The direct DNS is typed in; empty text keeps the default and does not reconnect.
        QTest::newRow("direct dns") << p << none << "DNS для прямых сайтов"
                                    << "type:9.9.9.9"
                                    << "directDns"
                                    << "\"9.9.9.9\"" << true;
        QTest::newRow("direct dns empty") << p << none << "DNS для прямых сайтов"
                                          << "type:"
                                          << "directDns"
                                          << "\"77.88.8.8\"" << false;
        // IPv6 starts off, and switching it on reconnects.
        QTest::newRow("ipv6") << p << none << "IPv6"
                              << "tap"
                              << "ipv6"
                              << "true" << true;
    }
    void dnsPageStores() { runStoreRow(); }

    void proxyPageStores_data()
    {
        addStoreColumns();
        const QString p = QStringLiteral("Локальный прокси");
        const QByteArray none("{}");
        // A patch with a login and an old password, so the password row is visible and dismissals
        // can be seen to keep the old values.
        const QByteArray user("{\"proxyUser\":\"bob\",\"proxyPass\":\"old\"}");
        // Ports must lie in 1025 through 65535: 1024, 65536 and non-digits leave the default 10808
        // without a reconnect.
        QTest::newRow("socks low bound") << p << none << "Порт SOCKS5"
                                         << "type:1025"
                                         << "socksPort"
                                         << "1025" << true;
        QTest::newRow("socks high bound") << p << none << "Порт SOCKS5"
                                          << "type:65535"
                                          << "socksPort"
                                          << "65535" << true;
        QTest::newRow("socks below") << p << none << "Порт SOCKS5"
                                     << "type:1024"
                                     << "socksPort"
                                     << "10808" << false;
        QTest::newRow("socks above") << p << none << "Порт SOCKS5"
                                     << "type:65536"
                                     << "socksPort"
                                     << "10808" << false;
        QTest::newRow("socks letters") << p << none << "Порт SOCKS5"
                                       << "type:port"
                                       << "socksPort"
                                       << "10808" << false;
        // The HTTP port may equal the SOCKS port; it is stored and reconnects.
        QTest::newRow("http equal to socks") << p << none << "Порт HTTP"
                                             << "type:10808"
                                             << "httpPort"
                                             << "10808" << true;
        QTest::newRow("http dismissed") << p << none << "Порт HTTP"
                                        << "dismiss"
                                        << "httpPort"
                                        << "10809" << false;
        QTest::newRow("with vpn") << p << none << "Прокси и в режиме VPN"
                                  << "tap"
                                  << "proxyWithVpn"
                                  << "true" << true;
        QTest::newRow("lan") << p << none << "Доступ из локальной сети"
                             << "tap"
                             << "allowLan"
                             << "true" << true;
        // The login is trimmed of surrounding spaces, while the password further down is stored
        // exactly as typed, spaces included.
        QTest::newRow("login trimmed") << p << none << "Логин"
                                       << "type:  alice "
                                       << "proxyUser"
                                       << "\"alice\"" << true;
        // Clearing the login stores an empty string and reconnects, unlike empty MTU or port
        // input, which is rejected.
        QTest::newRow("login cleared") << p << user << "Логин"
                                       << "type:"
                                       << "proxyUser"
                                       << "\"\"" << true;
        QTest::newRow("login dismissed") << p << user << "Логин"
                                         << "dismiss"
                                         << "proxyUser"
                                         << "\"bob\"" << false;
        QTest::newRow("password untrimmed") << p << user << "Пароль"
                                            << "type: pa ss "
                                            << "proxyPass"
                                            << "\" pa ss \"" << true;
        // An empty password is likewise stored and reconnects.
        QTest::newRow("password cleared") << p << user << "Пароль"
                                          << "type:"
                                          << "proxyPass"
                                          << "\"\"" << true;
        QTest::newRow("password dismissed") << p << user << "Пароль"
                                            << "dismiss"
                                            << "proxyPass"
                                            << "\"old\"" << false;
    }
    void proxyPageStores() { runStoreRow(); }

    void pingPageStores_data()
    {
        addStoreColumns();
        const QString p = QStringLiteral("Проверка серверов");
        const QByteArray none("{}");
        // The default check address, expected wherever the typed address is rejected.
        const QString kept = QStringLiteral("\"https://www.gstatic.com/generate_204\"");
        // No row on this page reconnects, whatever it stores.
        QTest::newRow("method") << p << none << "Метод пинга"
                                << "pick:1"
                                << "pingMethod"
                                << "\"realDelay\"" << false;
        QTest::newRow("check http") << p << none << "Адрес проверки"
                                    << "type:http://check.example.com/204"
                                    << "pingUrl"
                                    << "\"http://check.example.com/204\"" << false;
        // Only a lowercase http prefix is accepted: another scheme, an uppercase HTTPS and empty
        // text keep the default, while text beginning with http is stored even without ://.
        QTest::newRow("check other scheme") << p << none << "Адрес проверки"
                                            << "type:ftp://check.example.com/"
                                            << "pingUrl" << kept << false;
        QTest::newRow("check capital scheme") << p << none << "Адрес проверки"
                                              << "type:HTTPS://check.example.com/"
                                              << "pingUrl" << kept << false;
        QTest::newRow("check begins with http") << p << none << "Адрес проверки"
                                                << "type:httpcheck"
                                                << "pingUrl"
                                                << "\"httpcheck\"" << false;
        QTest::newRow("check empty") << p << none << "Адрес проверки"
                                     << "type:"
                                     << "pingUrl" << kept << false;
        // Both switches start off and store true.
        QTest::newRow("sort") << p << none << "Сортировать по пингу"
                              << "tap"
                              << "sortByPing"
                              << "true" << false;
        QTest::newRow("ping on open") << p << none << "Проверять при открытии"
                                      << "tap"
                                      << "pingOnOpen"
                                      << "true" << false;
    }
    void pingPageStores() { runStoreRow(); }

    void subscriptionsPageStores_data()
    {
        addStoreColumns();
        const QString p = QStringLiteral("Обновление подписок");
        // Subscription update settings never reconnect.
        QTest::newRow("update on launch") << p << QByteArray("{}") << "Обновлять при запуске"
                                          << "tap"
                                          << "updateOnLaunch"
                                          << "true" << false;
        // Option 4 is 12 hours and option 0 is 0, the value taken from the subscription; the patch
        // sets 6 first so that choosing 0 is a real change.
        QTest::newRow("twelve hours") << p << QByteArray("{}") << "Интервал"
                                      << "pick:4"
                                      << "updateHours"
                                      << "12" << false;
        QTest::newRow("from subscription") << p << QByteArray("{\"updateHours\":6}") << "Интервал"
                                           << "pick:0"
                                           << "updateHours"
                                           << "0" << false;
    }
    void subscriptionsPageStores() { runStoreRow(); }

    void diagnosticsPageStores_data()
    {
        addStoreColumns();
        const QString p = QStringLiteral("Диагностика");
        // Option 4 stores debug and reconnects; dismissing keeps the fixture's warning level.
        QTest::newRow("log level") << p << QByteArray("{}") << "Уровень журнала"
                                   << "pick:4"
                                   << "logLevel"
                                   << "\"debug\"" << true;
        QTest::newRow("log level dismissed") << p << QByteArray("{}") << "Уровень журнала"
                                             << "dismiss"
                                             << "logLevel"
                                             << "\"warning\"" << false;
    }
    void diagnosticsPageStores() { runStoreRow(); }

    // What each row shows for the settings in force.
    void valuesShown_data()
    {
        QTest::addColumn<QString>("open");
        QTest::addColumn<QByteArray>("patch");
        QTest::addColumn<QString>("core");
        QTest::addColumn<bool>("manualOnly");
        QTest::addColumn<QString>("row");
        QTest::addColumn<QString>("value");
        const QString s;
        const char *none = "{}";
        const auto row = [](const char *name, const QString &open, const char *patch, const char *title,
                            const char *value, const char *core = "", bool manualOnly = false) {
            QTest::newRow(name) << open << QByteArray(patch) << QString::fromUtf8(core) << manualOnly
                                << QString::fromUtf8(title) << QString::fromUtf8(value);
        };
        row("subscription title", s, none, "Подписка", "Nebula VPN");
        // With only a manual subscription the subscription row shows no value.
        row("no subscription", s, none, "Подписка", "<none>", "", true);
        row("routing short subscription", s, none, "Маршрутизация", "Как в подписке");
        // The routing row on the settings screen shows a short label for each mode, not the page's
        // row titles.
        row("routing short global", s, "{\"routingMode\":\"global\"}", "Маршрутизация", "Весь трафик");
        row("routing short ru", s, "{\"routingMode\":\"ruDirect\"}", "Маршрутизация", "Россия напрямую");
        // A preset DNS address shows the preset's name and any other address the own-address
        // label, on the settings screen as on the DNS page.
        row("dns preset", s, "{\"remoteDns\":\"https://9.9.9.9/dns-query\"}", "DNS", "Quad9");
        row("dns own", s, "{\"remoteDns\":\"https://dns.example.net/q\"}", "DNS", "Свой");
        row("theme", s, "{\"theme\":\"system\"}", "Тема", "Как в системе");
        row("language", s, "{\"language\":\"ru\"}", "Язык · Language", "Русский");
        // The connection row only leads to its page and shows no value.
        row("connection page row", s, none, "Подключение", "<none>");

        const QString c = QStringLiteral("Подключение");
        row("protocol any", c, none, "Предпочитаемый протокол", "Любой");
        // A listed protocol shows its display name; one outside the table shows no value.
        row("protocol as written", c, "{\"preferredProtocol\":\"hysteria\"}", "Предпочитаемый протокол", "Hysteria2");
        row("protocol outside", c, "{\"preferredProtocol\":\"xtls\"}", "Предпочитаемый протокол", "<none>");
        row("mode tun", c, "{\"proxyMode\":\"tun\"}", "Режим работы", "VPN");
        row("mode proxy", c, none, "Режим работы", "Только прокси");
        row("mtu", c, "{\"mtu\":1420}", "MTU", "1420");

        const QString r = QStringLiteral("Маршрутизация");
        row("no rules", r, none, "Напрямую", "Нет");
        // List rows show how many entries they hold, and a word for none when empty.
        row("rule count", r, "{\"blockRules\":[\"a\",\"b\",\"c\"]}", "Заблокировать", "3");
        // The domain strategy is shown as stored.
        row("strategy as stored", r, "{\"domainStrategy\":\"IPOnDemand\"}", "Стратегия доменов", "IPOnDemand");

        const QString t = QStringLiteral("Параметры транспорта");
        row("fragment length", t, "{\"fragment\":true,\"fragmentLength\":\"1-3\"}", "Длина фрагмента", "1-3");
        // The delay gets a unit suffix, while the length is shown as typed.
        row("fragment delay", t, "{\"fragment\":true,\"fragmentDelay\":\"7\"}", "Задержка", "7 мс");
        row("mux streams", t, "{\"mux\":true,\"muxConcurrency\":16}", "Потоков Mux", "16");

        const QString d = QStringLiteral("DNS");
        row("secure preset", d, "{\"remoteDns\":\"https://94.140.14.14/dns-query\"}", "Защищённый DNS", "AdGuard");
        row("secure own", d, "{\"remoteDns\":\"https://dns.example.net/q\"}", "Защищённый DNS", "Свой");
        row("direct as stored", d, none, "DNS для прямых сайтов", "77.88.8.8");

        const QString x = QStringLiteral("Локальный прокси");
        // Without a login the login row shows the no-password label and the password row is
        // hidden, so the password rows patch a login in.
        row("no login", x, none, "Логин", "Без пароля");
        row("login", x, "{\"proxyUser\":\"bob\"}", "Логин", "bob");
        // A set password shows as dots, never as its text.
        row("password set", x, "{\"proxyUser\":\"bob\",\"proxyPass\":\"hunter2\"}", "Пароль", "••••••");
        row("password unset", x, "{\"proxyUser\":\"bob\"}", "Пароль", "Не задан");
        row("socks port", x, "{\"socksPort\":2080}", "Порт SOCKS5", "2080");

        const QString g = QStringLiteral("Проверка серверов");
        row("ping tcp", g, none, "Метод пинга", "TCP");
        row("ping real", g, "{\"pingMethod\":\"realDelay\"}", "Метод пинга", "Через сервер");
        // The check row shows only the host of the address, and no value for text that is not an
        // address.
        row("check host", g, none, "Адрес проверки", "www.gstatic.com");
        row("check unreadable", g, "{\"pingUrl\":\"not an address\"}", "Адрес проверки", "<none>");

        const QString u = QStringLiteral("Обновление подписок");
        row("interval zero", u, none, "Интервал", "Из подписки");
        // One hour and twelve hours take different word forms, so both are checked.
        row("interval twelve", u, "{\"updateHours\":12}", "Интервал", "12 часов");
        row("interval one", u, "{\"updateHours\":1}", "Интервал", "1 час");
        row("hwid", u, none, "HWID", "0123456789abcdef0123456789abcdef");

        const QString g2 = QStringLiteral("Диагностика");
        // The core row pulls a version out of the core's version text: among other words and a
        // hash, the dotted number; with two v-prefixed versions, the last one without its v; with
        // no number after v, the text unchanged.
        row("core among words", g2, none, "Ядро Xray", "1.8.24", "Xray 1.8.24 (Xray, Penetrates Everything.) 3f3c1e2");
        row("core last version", g2, none, "Ядро Xray", "25.1.1", "Xray-core v1.2.3 built v25.1.1");
        row("core without version", g2, none, "Ядро Xray", "Xray-core v", "Xray-core v");
        row("app version", g2, none, "Версия приложения", "2.8.5");
        // The log level shows its stored name.
        row("log level as stored", g2, none, "Уровень журнала", "warning");
    }
    void valuesShown()
    {
        QFETCH(QString, open);
        QFETCH(QByteArray, patch);
        QFETCH(QString, core);
        QFETCH(bool, manualOnly);
        QFETCH(QString, row);
        QFETCH(QString, value);
        SettingsHarness h(patch, manualOnly ? QList<Subscription>{ScreenFixture::manual()}
                                            : QList<Subscription>{ScreenFixture::several()});
        // The core version is set before the page opens, so the page is built with it.
        if (!core.isEmpty())
            h.app().coreVersion = core;
        QWidget *page = open.isEmpty() ? h.openSettings() : h.openFromSettings(open);
        QVERIFY(page);
        SettingRow *target = h.row(page, row);
        // qPrintable(row) names the missing title in the failure message.
        QVERIFY2(target, qPrintable(row));
        QCOMPARE(target->spec().value.value_or(kNone), value);
    }

    // Rows that come and go with other settings, and their subtitles.
    void conditionalRows_data()
    {
        QTest::addColumn<QString>("open");
        QTest::addColumn<QByteArray>("patch");
        QTest::addColumn<bool>("tv");
        QTest::addColumn<QString>("row");
        QTest::addColumn<bool>("present");
        QTest::addColumn<QString>("subtitle");
        // <any> skips the subtitle check; an empty subtitle requires the row to have none or an
        // empty one.
        const QString any = QStringLiteral("<any>");
        const QString s;
        const QByteArray none("{}");
        // On a TV device the local proxy row and sending to another device are hidden, while
        // receiving from another device stays.
        QTest::newRow("proxy row on desktop") << s << none << false << "Локальный прокси" << true << any;
        QTest::newRow("proxy row on tv") << s << none << true << "Локальный прокси" << false << any;
        QTest::newRow("send on tv") << s << none << true << "Перенести на другое устройство" << false << any;
        QTest::newRow("receive on tv") << s << none << true << "Перенести с другого устройства" << true << any;
        const QString c = QStringLiteral("Подключение");
        // The mode row is hidden on TV, and the system-proxy row exists only in proxy mode.
        QTest::newRow("mode on tv") << c << none << true << "Режим работы" << false << any;
        QTest::newRow("system proxy in proxy mode") << c << none << false << "Системный прокси" << true << any;
        QTest::newRow("system proxy in tun")
            << c << QByteArray("{\"proxyMode\":\"tun\"}") << false << "Системный прокси" << false << any;
        const QString t = QStringLiteral("Параметры транспорта");
        // With fragmentation and mux off, as the fixture starts, their detail rows are absent.
        QTest::newRow("fragment off hides length") << t << none << false << "Длина фрагмента" << false << any;
        QTest::newRow("fragment off hides delay") << t << none << false << "Задержка" << false << any;
        QTest::newRow("mux off hides streams") << t << none << false << "Потоков Mux" << false << any;
        const QString x = QStringLiteral("Локальный прокси");
        QTest::newRow("no login hides password") << x << none << false << "Пароль" << false << any;
        // In tun mode without proxyWithVpn the SOCKS row stays but its subtitle says the ports are
        // closed; with proxyWithVpn, or in proxy mode, its subtitle is empty.
        QTest::newRow("socks closed in tun") << x << QByteArray("{\"proxyMode\":\"tun\"}") << false << "Порт SOCKS5"
                                             << true << "В режиме VPN порты закрыты";
        QTest::newRow("socks open with vpn")
            << x << QByteArray("{\"proxyMode\":\"tun\",\"proxyWithVpn\":true}") << false << "Порт SOCKS5" << true << "";
        QTest::newRow("socks in proxy mode") << x << none << false << "Порт SOCKS5" << true << "";
        // The LAN-access subtitle warns while no login is set and changes once one is.
        QTest::newRow("lan without password")
            << x << none << false << "Доступ из локальной сети" << true
            << "Без пароля любое устройство в сети сможет выйти через ваш VPN. Задайте логин и пароль";
        QTest::newRow("lan with login") << x << QByteArray("{\"proxyUser\":\"bob\"}") << false
                                        << "Доступ из локальной сети" << true
                                        << "Устройства в сети подключаются с логином и паролем";
    }
    void conditionalRows()
    {
        QFETCH(QString, open);
        QFETCH(QByteArray, patch);
        QFETCH(bool, tv);
        QFETCH(QString, row);
        QFETCH(bool, present);
        QFETCH(QString, subtitle);
        SettingsHarness h(patch);
        // The TV flag goes into the device map before the page opens, so the page is built with
        // it.
        if (tv)
            h.app().device.insert(QStringLiteral("tv"), QStringLiteral("true"));
        QWidget *page = open.isEmpty() ? h.openSettings() : h.openFromSettings(open);
        QVERIFY(page);
        SettingRow *target = h.row(page, row);
        // An absent row and a hidden one compare alike, since row() skips rows not visible in the
        // page.
        QCOMPARE(target != nullptr, present);
        if (target && subtitle != QLatin1String("<any>"))
            QCOMPARE(target->spec().subtitle.value_or(QString()), subtitle);
    }

    void addressLineFollowsLanAccess_data()
    {
        QTest::addColumn<QByteArray>("patch");
        QTest::addColumn<QString>("line");
        // Loopback addresses carry the patched ports; with LAN access the device's own IP is named
        // in words and the default ports 10808 and 10809 appear.
        QTest::newRow("loopback") << QByteArray("{\"socksPort\":2080,\"httpPort\":2081}")
                                  << "Адрес для программ: SOCKS5 127.0.0.1:2080, HTTP 127.0.0.1:2081";
        QTest::newRow("lan") << QByteArray("{\"allowLan\":true}")
                             << "Адрес для программ: SOCKS5 IP этого устройства:10808, HTTP IP этого устройства:10809";
    }
    void addressLineFollowsLanAccess()
    {
        QFETCH(QByteArray, patch);
        QFETCH(QString, line);
        SettingsHarness h(patch);
        QWidget *page = h.openFromSettings(QStringLiteral("Локальный прокси"));
        QVERIFY(page);
        // The address line is found by its object name, not as a row.
        auto *address = page->findChild<TextBlock *>(QStringLiteral("addressLine"));
        QVERIFY(address);
        QCOMPARE(address->text(), line);
    }

    // Switching the mode rebuilds the page: the system-proxy switch follows.
    void modeChoiceShowsAndHidesSystemProxy()
    {
        // The fixture runs in proxy mode, so the system-proxy row is present at first.
        SettingsHarness h;
        QWidget *page = h.openFromSettings(QStringLiteral("Подключение"));
        QVERIFY(h.row(page, QStringLiteral("Системный прокси")));
        h.tap(h.row(page, QStringLiteral("Режим работы")));
        // pick:0 chooses tun.
        QVERIFY(h.answer(QStringLiteral("pick:0")));
        h.finish(page);
        // The same page widget stays on top and its rows are rebuilt, so the lookup is polled on
        // that page rather than reopening it.
        QTRY_VERIFY(!h.row(page, QStringLiteral("Системный прокси")));
        // After the rebuild the mode row reads VPN for tun.
        QCOMPARE(h.row(page, QStringLiteral("Режим работы"))->spec().value,
                 std::optional<QString>(QStringLiteral("VPN")));
        h.tap(h.row(page, QStringLiteral("Режим работы")));
        QVERIFY(h.answer(QStringLiteral("pick:1")));
        h.finish(page);
        QTRY_VERIFY(h.row(page, QStringLiteral("Системный прокси")));
    }

    // The choice marks the option in force; a value outside the table marks none.
    void choiceMarksCurrent_data()
    {
        QTest::addColumn<QString>("open");
        QTest::addColumn<QByteArray>("patch");
        QTest::addColumn<QString>("row");
        QTest::addColumn<int>("marked");
        // marked is the option index expected to carry the check mark, or -1 for none: vmess is
        // option 2, an own DNS address marks option 4 and 24 hours is interval option 5.
        QTest::newRow("protocol in table")
            << "Подключение" << QByteArray("{\"preferredProtocol\":\"vmess\"}") << "Предпочитаемый протокол" << 2;
        QTest::newRow("protocol outside")
            << "Подключение" << QByteArray("{\"preferredProtocol\":\"xtls\"}") << "Предпочитаемый протокол" << -1;
        QTest::newRow("dns preset") << "DNS" << QByteArray("{\"remoteDns\":\"https://9.9.9.9/dns-query\"}")
                                    << "Защищённый DNS" << 2;
        QTest::newRow("dns own marks own address")
            << "DNS" << QByteArray("{\"remoteDns\":\"https://dns.example.net/q\"}") << "Защищённый DNS" << 4;
        QTest::newRow("interval") << "Обновление подписок" << QByteArray("{\"updateHours\":24}") << "Интервал" << 5;
    }
    void choiceMarksCurrent()
    {
        QFETCH(QString, open);
        QFETCH(QByteArray, patch);
        QFETCH(QString, row);
        QFETCH(int, marked);
        SettingsHarness h(patch);
        QWidget *page = h.openFromSettings(open);
        QVERIFY(page);
        // Tapping a choice row opens the pickOption sheet that sheet() waits for.
        h.tap(h.row(page, row));
        BottomSheet *sheet = h.sheet(QStringLiteral("pickOption"));
        QVERIFY(sheet);
        // option0 exists once the sheet has built its options; a further 20 ms passes before
        // grabbing them.
        QTRY_VERIFY(sheet->findChild<QWidget *>(QStringLiteral("option0")));
        QTest::qWait(20);
        // The check mark is painted in the accent at the row's end.
        int found = -1;
        // The loop walks option0, option1 and so on until a name is missing, so no option count is
        // needed.
        for (int i = 0; auto *option = sheet->findChild<QWidget *>(QStringLiteral("option%1").arg(i)); ++i) {
            const QImage image = option->grab().toImage();
            const QColor accent = AppColors::of(option).accent;
            bool mark = false;
            // Only a 20-pixel strip, from 40 to 21 pixels before the right edge, is searched for
            // an exact accent pixel: on a 400-pixel option, columns 360 through 379.
            for (int x = image.width() - 40; x < image.width() - 20 && !mark; ++x)
                for (int y = 0; y < image.height() && !mark; ++y)
                    mark = QColor(image.pixel(x, y)) == accent;
            if (mark) {
                // A second marked option fails here, so at most one option may carry the mark.
                QCOMPARE(found, -1);
                found = i;
            }
        }
        QCOMPARE(found, marked);
        // Dismissing closes the sheet without a choice, and finish waits for the page's work
        // before the test ends.
        QVERIFY(h.answer(QStringLiteral("dismiss")));
        h.finish(page);
    }
};

// QTEST_MAIN provides the QApplication that the widgets need.
QTEST_MAIN(TestSettingsPages)
#include "tst_settings_pages.moc"
