#include "core/i18n/l.h"
#include "core/storage/key_source.h"
#include "core/storage/protected_store.h"
#include "core/widgets/bottom_sheet.h"
#include "core/widgets/notification_host.h"
#include "core/widgets/primary_button.h"
#include "core/widgets/setting_row.h"
#include "features/servers/server_edit.h"
#include "features/servers/server_editor_screen.h"
#include "features/servers/text_button.h"
#include "features/subscription/data/share_links.h"

#include "screen_fixture.h"
#include "screen_picture.h"
#include "wait_task.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

using namespace kiv;
using kiv::test::run;
using kiv::test::ScreenFixture;

namespace {

QString S(const char *t)
{
    return QString::fromUtf8(t);
}

const char *const kUuid = "0b5e2c9a-6f5d-4c1e-9a8b-1c2d3e4f5a6b";

Server vlessWs()
{
    return ScreenFixture::server(
        QStringLiteral("vless://%1@de1.example.com:443?security=tls&type=ws&sni=de1.example.com"
                       "&host=cdn.example.com&path=%2Fws#%F0%9F%87%A9%F0%9F%87%AA%20Germany")
            .arg(QLatin1String(kUuid)));
}

Server withOutbound(const Server &base, const Json &outbound)
{
    return base.edited(base.rawName(), base.host(), base.port(), base.network(), base.security(), outbound,
                       std::nullopt, std::nullopt);
}

QCoro::Task<bool> finished(QCoro::Task<> task)
{
    co_await std::move(task);
    co_return true;
}

QString noticeText(const AppController &c)
{
    const auto n = c.notifications.current();
    return n ? n->message() : QString();
}

// A keychain that answers only when the test opens it, so that a store write
// stays pending.
class Gate : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    void opened();
};

class HeldKey : public KeySource
{
public:
    Gate gate;
    bool open = false;
    QCoro::Task<QByteArray> key() override
    {
        if (!open)
            co_await qCoro(&gate, &Gate::opened);
        co_return QByteArray(32, 'k');
    }
    void release()
    {
        open = true;
        Q_EMIT gate.opened();
    }
};

QStringList g_messages;
void keepMessage(QtMsgType, const QMessageLogContext &, const QString &text)
{
    g_messages << text;
}

// The editor opened on the window's navigator.
struct Editor
{
    ScreenFixture f;
    kiv::test::RunningTask<bool> running;
    ServerEditorScreen *screen = nullptr;

    explicit Editor(const Server &server, bool manual = true)
    {
        Subscription s =
            manual ? ScreenFixture::manual()
                   : Subscription(QStringLiteral("a"), QStringLiteral("Prov"), QStringLiteral("https://p.example/s"));
        s.servers.prepend(server);
        AppController &app = f.start({s});
        f.root()->resize(1120, 720);
        f.root()->show();
        // The store keeps only source texts: the outbound under test lives in memory.
        app.subscriptions[0].servers[0] = server;
        running = kiv::test::startTask(finished(openServerEditor(f.navigator(), &app, s.id, server)));
        screen = qobject_cast<ServerEditorScreen *>(f.navigator()->topPage());
    }
    SettingRow *row(const QString &label) { return screen->findChild<SettingRow *>(label); }
    QWidget *widget(const QString &label) { return screen->findChild<QWidget *>(label); }
    QString value(const QString &label)
    {
        SettingRow *r = row(label);
        return r ? r->spec().value.value_or(QString()) : QStringLiteral("<absent>");
    }
    BottomSheet *sheet(const char *name)
    {
        BottomSheet *found = nullptr;
        (void)QTest::qWaitFor(
            [&] {
                return (found = f.root()->findChild<BottomSheet *>(QString::fromLatin1(name))) && !found->isFinished();
            },
            2000);
        return found;
    }
    // Taps the line and answers its text prompt; returns the prompt's first text.
    QString answer(const QString &label, const QString &text)
    {
        QWidget *w = widget(label);
        if (!w)
            return QStringLiteral("<no line>");
        QTest::mouseClick(w, Qt::LeftButton);
        BottomSheet *s = sheet("askText");
        if (!s)
            return QStringLiteral("<no prompt>");
        QString initial;
        if (auto *line = s->findChild<QLineEdit *>(QStringLiteral("field"))) {
            initial = line->text();
            line->setText(text);
        } else if (auto *edit = s->findChild<QPlainTextEdit *>(QStringLiteral("field"))) {
            initial = edit->toPlainText();
            edit->setPlainText(text);
        }
        QTest::mouseClick(s->findChild<PrimaryButton *>(QStringLiteral("save")), Qt::LeftButton);
        settle();
        return initial;
    }
    void choose(const QString &label, int option)
    {
        QTest::mouseClick(widget(label), Qt::LeftButton);
        BottomSheet *s = sheet("pickOption");
        QVERIFY(s);
        QTest::mouseClick(s->findChild<QWidget *>(QStringLiteral("option%1").arg(option)), Qt::LeftButton);
        settle();
    }
    void settle()
    {
        QTest::qWait(20);
        screen->flush();
    }
    const Json &out() { return screen->edit().outbound; }
};

} // namespace

class TestServerEditor : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void shownText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        const QString a26(26, QLatin1Char('a'));
        QTest::newRow("26 whole") << a26 << a26;
        QTest::newRow("27 cut") << (a26 + QLatin1Char('b')) << (QString(25, QLatin1Char('a')) + S("…"));
        QTest::newRow("emoji at the cut")
            << (QString(24, QLatin1Char('a')) + S("😀😀😀")) << (QString(24, QLatin1Char('a')) + S("😀…"));
        QTest::newRow("26 emoji whole") << QString(S("😀")).repeated(26) << QString(S("😀")).repeated(26);
        QTest::newRow("empty") << QString() << L::tr("Не задано");
    }
    void shownText()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(kiv::shownText(text), shown);
        QCOMPARE(kiv::shownText(QString(), QStringLiteral("h2")), QStringLiteral("h2"));
    }

    void port_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("port");
        QTest::newRow("8443") << S("8443") << 8443;
        QTest::newRow("65535") << S("65535") << 65535;
        QTest::newRow("0 keeps") << S("0") << 443;
        QTest::newRow("1 keeps") << S("1") << 443;
        QTest::newRow("65536 keeps") << S("65536") << 443;
        QTest::newRow("-1 keeps") << S("-1") << 443;
        QTest::newRow("abc keeps") << S("abc") << 443;
        QTest::newRow("8443.5 keeps") << S("8443.5") << 443;
    }
    void port()
    {
        QFETCH(QString, answer);
        QFETCH(int, port);
        Editor e(vlessWs());
        QCOMPARE(e.answer(L::tr("Порт"), answer), QStringLiteral("443"));
        const Json &p = e.out()["settings"]["vnext"][0]["port"];
        QVERIFY(p.is_number_integer());
        QCOMPARE(p.get<int>(), port);
        // Every accepted answer is a change.
        QVERIFY(e.screen->isDirty());
        QVERIFY(e.screen->doneButton()->isVisible());
    }

    void wrongTypesReadAsAbsent_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("value");
        QTest::newRow("streamSettings 5") << S("streamSettings") << S("5");
        QTest::newRow("settings list") << S("settings") << S("[]");
        QTest::newRow("wsSettings text") << S("streamSettings/wsSettings") << S("\"x\"");
        QTest::newRow("tlsSettings list") << S("streamSettings/tlsSettings") << S("[1]");
        QTest::newRow("alpn text") << S("streamSettings/tlsSettings/alpn") << S("\"h2\"");
    }
    void wrongTypesReadAsAbsent()
    {
        QFETCH(QString, path);
        QFETCH(QString, value);
        Json ob = vlessWs().outbound();
        Json *at = &ob;
        const QStringList parts = path.split(QLatin1Char('/'));
        for (int i = 0; i + 1 < parts.size(); ++i)
            at = &(*at)[parts[i].toStdString()];
        (*at)[parts.last().toStdString()] = parseJson(value.toStdString());
        Editor e(withOutbound(vlessWs(), ob));
        QVERIFY(e.screen);
        if (path == QLatin1String("streamSettings")) {
            QCOMPARE(e.value(L::tr("Сеть")), QStringLiteral("TCP"));
            QCOMPARE(e.value(QStringLiteral("TLS")), L::tr("Нет"));
            e.choose(L::tr("Сеть"), 2); // WebSocket
            QVERIFY(e.out()["streamSettings"].is_object());
            QVERIFY(e.out()["streamSettings"]["network"] == Json("ws"));
        } else if (path == QLatin1String("settings")) {
            QVERIFY(!e.row(L::tr("Адрес сервера")));
            QVERIFY(!e.row(L::tr("Порт")));
            QVERIFY(!e.row(QStringLiteral("UUID")));
        } else if (path.endsWith(QLatin1String("wsSettings"))) {
            QCOMPARE(e.value(L::tr("Хост")), L::tr("Не задано"));
            e.answer(L::tr("Путь"), QStringLiteral("/new"));
            QVERIFY(e.out()["streamSettings"]["wsSettings"] == Json({{"path", "/new"}}));
        } else if (path.endsWith(QLatin1String("tlsSettings"))) {
            QCOMPARE(e.value(L::tr("Имя сервера")), L::tr("Не задано"));
            e.answer(L::tr("Имя сервера"), QStringLiteral("sni.example"));
            QVERIFY(e.out()["streamSettings"]["tlsSettings"] == Json({{"serverName", "sni.example"}}));
        } else {
            QCOMPARE(e.value(QStringLiteral("ALPN")), QStringLiteral("h2,http/1.1"));
            e.answer(QStringLiteral("ALPN"), QStringLiteral("h2, http/1.1"));
            QVERIFY(e.out()["streamSettings"]["tlsSettings"]["alpn"] == Json::array({"h2", "http/1.1"}));
            e.answer(QStringLiteral("ALPN"), QString());
            QVERIFY(!e.out()["streamSettings"]["tlsSettings"].contains("alpn"));
        }
    }

    void networkSwitchKeepsOldSettings()
    {
        Editor e(vlessWs());
        QCOMPARE(e.value(L::tr("Хост")), QStringLiteral("cdn.example.com"));
        e.choose(L::tr("Сеть"), 5); // gRPC
        QVERIFY(e.row(L::tr("Имя сервиса")));
        QVERIFY(!e.row(L::tr("Хост")));
        QVERIFY(e.out()["streamSettings"].contains("wsSettings"));
        e.choose(L::tr("Сеть"), 3); // HTTP/2
        e.answer(L::tr("Путь"), QStringLiteral("/h2"));
        QVERIFY(e.out()["streamSettings"]["httpSettings"]["path"] == Json("/h2"));
    }

    void flowAndSecurityNone()
    {
        Json ob = vlessWs().outbound();
        ob["streamSettings"]["security"] = "none";
        ob["streamSettings"].erase("tlsSettings");
        Editor e(withOutbound(vlessWs(), ob));
        QCOMPARE(e.value(L::tr("Поток")), L::tr("Нет"));
        QVERIFY(!e.row(L::tr("Отпечаток")));
        QVERIFY(!e.row(L::tr("Имя сервера")));
        QVERIFY(!e.out()["streamSettings"].contains("noneSettings"));
        e.choose(L::tr("Поток"), 0);
        QVERIFY(e.out()["settings"]["vnext"][0]["users"][0]["flow"] == Json(""));
    }

    void dismissedPromptChangesNothing()
    {
        Editor e(vlessWs());
        const Json before = e.out();
        QTest::mouseClick(e.widget(L::tr("Имя")), Qt::LeftButton);
        BottomSheet *s = e.sheet("askText");
        QVERIFY(s);
        s->dismiss();
        e.settle();
        QVERIFY(!e.screen->isDirty());
        QVERIFY(!e.screen->doneButton()->isVisible());
        QVERIFY(e.out() == before);
    }

    void jsonBlocks()
    {
        Editor e(vlessWs());
        const Json before = e.out();
        e.answer(L::tr("Весь выход (outbound)"), QStringLiteral("{ broken"));
        QCOMPARE(noticeText(e.f.app()), L::tr("Это не JSON: проверьте скобки и кавычки"));
        QVERIFY(!e.screen->isDirty());
        e.answer(L::tr("Весь выход (outbound)"), QStringLiteral("[1, 2]"));
        QVERIFY(e.screen->isDirty());
        QVERIFY(e.out() == before);
        e.answer(QStringLiteral("FinalMask"), QStringLiteral("{\"udp\": []}"));
        QVERIFY(e.out()["streamSettings"]["finalmask"] == Json({{"udp", Json::array()}}));
        e.answer(QStringLiteral("FinalMask"), QString());
        QVERIFY(!e.out()["streamSettings"].contains("finalmask"));
    }

    void secretsMasked()
    {
        Json ob = vlessWs().outbound();
        ob["settings"]["vnext"][0]["password"] = "pa55-word";
        Editor e(withOutbound(vlessWs(), ob));
        QCOMPARE(e.value(QStringLiteral("UUID")), kSecretMask);
        QCOMPARE(e.value(L::tr("Пароль")), kSecretMask);
        auto *block = e.widget(L::tr("Весь выход (outbound)"));
        QVERIFY(block);
        const QImage shot = e.f.root()->grab().toImage();
        Q_UNUSED(shot);
        // The preview masks; the prompt the user opens holds the full text.
        const QString initial = e.answer(L::tr("Пароль"), QStringLiteral("pa55-word"));
        QCOMPARE(initial, QStringLiteral("pa55-word"));
        const Json masked = maskedOutbound(e.out());
        const QString text = jsonText(masked);
        QVERIFY(!text.contains(QLatin1String(kUuid)));
        QVERIFY(!text.contains(QStringLiteral("pa55-word")));
        Json mihomo = Json::object();
        mihomo["protocol"] = "hysteria2";
        mihomo["mihomo"] = {{"name", "x"},        {"password", "hy-secret"},   {"auth-str", "a-secret"},
                            {"uuid", "u-secret"}, {"private-key", "k-secret"}, {"pre-shared-key", "p-secret"},
                            {"auth", "b-secret"}, {"server", "h.example"}};
        const QString m = jsonText(maskedOutbound(mihomo));
        QVERIFY2(!m.contains(QStringLiteral("secret")), qPrintable(m));
        QVERIFY(m.contains(QStringLiteral("h.example")));
    }

    // What the link readers themselves put into outbounds, for every scheme
    // they read: the preview shows none of the credentials, but the rest.
    void previewMasksWhatTheReadersWrite_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QStringList>("secrets");
        const QString uuid = QLatin1String(kUuid);
        const QByteArray vmess =
            QByteArray("{\"v\":\"2\",\"ps\":\"vm\",\"add\":\"h.example\",\"port\":\"443\",\"id\":\"") + kUuid +
            "\",\"aid\":\"0\",\"net\":\"kcp\",\"type\":\"none\",\"seed\":\"kcpSeedSecret\",\"tls\":\"\"}";
        QTest::newRow("vless reality") << S("vless://%1@h.example:443?security=reality&pbk=pUbKeY&sid=ab12"
                                            "&sni=h.example&type=grpc&serviceName=g#v")
                                              .arg(uuid)
                                       << QStringList{uuid};
        QTest::newRow("vmess kcp") << (S("vmess://") + QString::fromLatin1(vmess.toBase64()))
                                   << QStringList{uuid};
        QTest::newRow("trojan") << S("trojan://trojanSecret1@h.example:443?sni=h.example#t")
                                << QStringList{S("trojanSecret1")};
        QTest::newRow("shadowsocks") << (S("ss://") +
                                         QString::fromLatin1(QByteArray("aes-256-gcm:ssSecret1").toBase64()) +
                                         S("@h.example:8388#s"))
                                     << QStringList{S("ssSecret1")};
        QTest::newRow("hysteria2 with salamander")
            << S("hysteria2://hy2Secret1@h.example:443?sni=h.example&obfs=salamander&obfs-password=obfsSecret1#h")
            << QStringList{S("hy2Secret1"), S("obfsSecret1")};
        QTest::newRow("wireguard") << S("wireguard://wgPrivSecret1@h.example:51820?publickey=pUbKeY"
                                        "&presharedkey=wgPskSecret1&address=10.0.0.2%2F32#w")
                                   << QStringList{S("wgPrivSecret1"), S("wgPskSecret1")};
        QTest::newRow("socks") << S("socks5://someone:socksSecret1@h.example:1080#k") << QStringList{S("socksSecret1")};
        QTest::newRow("http proxy") << S("http://someone:httpSecret1@h.example:8080") << QStringList{S("httpSecret1")};
        QTest::newRow("tuic") << S("tuic://%1:tuicSecret1@h.example:443?sni=h.example&alpn=h3#u").arg(uuid)
                              << QStringList{uuid, S("tuicSecret1")};
        QTest::newRow("anytls") << S("anytls://anySecret1@h.example:443?sni=h.example#a")
                                << QStringList{S("anySecret1")};
        QTest::newRow("hysteria") << S("hysteria://h.example:443?auth=hy1Secret1&obfsParam=hy1ObfsSecret1"
                                       "&upmbps=10&downmbps=50#y")
                                  << QStringList{S("hy1Secret1"), S("hy1ObfsSecret1")};
    }
    void previewMasksWhatTheReadersWrite()
    {
        QFETCH(QString, link);
        QFETCH(QStringList, secrets);
        const std::optional<Server> server = parseLink(link);
        QVERIFY2(server, qPrintable(link));
        const QString full = jsonText(server->outbound());
        const QString masked = jsonText(maskedOutbound(server->outbound()));
        for (const QString &secret : secrets) {
            // The reader did put it there.
            QVERIFY2(full.contains(secret), qPrintable(full));
            QVERIFY2(!masked.contains(secret), qPrintable(masked));
        }
        QVERIFY(masked.contains(kSecretMask));
        QVERIFY2(masked.contains(QStringLiteral("h.example")), qPrintable(masked));
        if (QLatin1String(QTest::currentDataTag()) == QLatin1String("wireguard")) {
            // The public key is no secret and stays readable.
            QVERIFY(masked.contains(QStringLiteral("pUbKeY")));
            Editor e(*server);
            QVERIFY(e.widget(L::tr("Весь выход (outbound)")));
            kiv::test::saveScreens(e.f.root(), QSize(1120, 720), QStringLiteral("server-editor-wireguard"));
        }
    }

    void saveHandsOverTheEdit()
    {
        g_messages.clear();
        const auto previous = qInstallMessageHandler(keepMessage);
        Json ob = vlessWs().outbound();
        ob["settings"]["vnext"][0]["password"] = "pa55-word";
        Editor e(withOutbound(vlessWs(), ob), false);
        AppController &app = e.f.app();
        const Server original = app.subscriptions[0].servers[0];
        QVERIFY(!e.row(QStringLiteral("reset")));
        e.answer(L::tr("Порт"), QStringLiteral("8443"));
        e.answer(L::tr("Имя"), QStringLiteral("Мой сервер"));
        e.answer(L::tr("Пароль"), QStringLiteral("n3w-secret"));
        const Json edited = e.out();
        QTest::mouseClick(e.screen->doneButton(), Qt::LeftButton);
        QTRY_VERIFY(*e.running.done);
        QCOMPARE(e.f.navigator()->depth(), 0);
        QCOMPARE(noticeText(app), L::tr("Сохранено"));
        const Json &stored = app.subscriptions[0].overrides[original.id().toStdString()];
        QCOMPARE(QString::fromStdString(stored["outbound"].dump()), QString::fromStdString(edited.dump()));
        QVERIFY(stored["name"] == Json("Мой сервер"));
        QVERIFY(stored["outbound"]["settings"]["vnext"][0]["port"].is_number_integer());
        const Server rebuilt = app.subscriptions[0].servers[0];
        QCOMPARE(rebuilt.port(), 8443);
        QCOMPARE(rebuilt.name(), QStringLiteral("Мой сервер"));

        // Opened again, the rebuilt server offers the reset; it restores the download.
        auto again =
            kiv::test::startTask(finished(openServerEditor(e.f.navigator(), &app, QStringLiteral("a"), rebuilt)));
        auto *screen = qobject_cast<ServerEditorScreen *>(e.f.navigator()->topPage());
        QVERIFY(screen);
        auto *reset = screen->findChild<SettingRow *>(QStringLiteral("reset"));
        QVERIFY(reset);
        QTest::mouseClick(reset, Qt::LeftButton);
        QTRY_VERIFY(*again.done);
        QCOMPARE(app.subscriptions[0].servers[0].port(), 443);
        QVERIFY(!app.subscriptions[0].servers[0].customId());
        qInstallMessageHandler(previous);
        for (const QString &m : std::as_const(g_messages)) {
            QVERIFY2(!m.contains(QStringLiteral("n3w-secret")), qPrintable(m));
            QVERIFY2(!m.contains(QStringLiteral("pa55-word")), qPrintable(m));
            QVERIFY2(!m.contains(QLatin1String(kUuid)), qPrintable(m));
        }
    }

    void closedDuringSave()
    {
        Editor e(vlessWs(), false);
        auto held = std::make_shared<HeldKey>();
        ProtectedStore::setShared(std::make_shared<ProtectedStore>(e.f.dir.filePath(QStringLiteral("held")), held));
        e.answer(L::tr("Имя"), QStringLiteral("Later"));
        QTest::mouseClick(e.screen->doneButton(), Qt::LeftButton);
        QTest::qWait(20);
        QCOMPARE(e.f.navigator()->depth(), 1);
        e.f.navigator()->pop();
        QTRY_VERIFY(*e.running.done);
        QTest::qWait(20);
        held->release();
        QTest::qWait(50);
        QVERIFY(noticeText(e.f.app()) != L::tr("Сохранено"));
        QCOMPARE(e.f.app().subscriptions[0].servers[0].name(), QStringLiteral("Later"));
        ProtectedStore::setShared(e.f.vault);
    }

    void copiesTheSourceLink()
    {
        Editor e(vlessWs());
        QTest::mouseClick(e.widget(QStringLiteral("copySource")), Qt::LeftButton);
        QCOMPARE(QGuiApplication::clipboard()->text(), e.f.app().subscriptions[0].servers[0].sourceText());
        QCOMPARE(noticeText(e.f.app()), L::tr("Ссылка скопирована"));
    }

    void screens()
    {
        Editor reality(ScreenFixture::server(
            QStringLiteral("vless://%1@nl1.example.com:443?security=reality&type=tcp&sni=www.example.com&fp=firefox"
                           "&pbk=SbVKOEMjK0sIlbwg4akyBg5mL5KZwwB-ed4eEE7YnRc&sid=6ba85179e30d4fc2&flow=xtls-rprx-vision"
                           "#%F0%9F%87%B3%F0%9F%87%B1%20Netherlands%20Amsterdam%20premium%20line%2001")
                .arg(QLatin1String(kUuid))));
        reality.answer(L::tr("Порт"), QStringLiteral("8443"));
        kiv::test::saveScreens(reality.f.root(), QSize(1120, 720), QStringLiteral("server-editor"));
        QVERIFY(reality.screen->doneButton()->isVisible());
    }
};

QTEST_MAIN(TestServerEditor)
#include "tst_server_editor.moc"
