/*
 * Tests the parts of a server row and its details sheet: ping label text and danger state, flag
 * and badge painting, the latency line and protocol names, whether a row's settings action opens
 * the read-only sheet or the editor, keyboard picking and the accessible tree, and the sheet's
 * connect button. The helpers paint flags into transparent images so that coverage can be measured
 * by alpha. They also wrap tasks so a runner can report when they finish, and poll for widgets
 * that appear asynchronously.
 */
#include "core/i18n/l.h"
#include "core/theme/app_colors.h"
#include "core/widgets/bottom_sheet.h"
#include "core/widgets/notification_host.h"
#include "core/widgets/primary_button.h"
#include "core/widgets/row_group.h"
#include "core/widgets/setting_row.h"
#include "features/servers/flag_badge.h"
#include "features/servers/ping_label.h"
#include "features/servers/server_details_sheet.h"
#include "features/servers/server_editor_screen.h"
#include "features/servers/server_list.h"
#include "features/servers/server_row_delegate.h"
#include "features/servers/server_row_model.h"
#include "features/servers/server_rows_view.h"
#include "features/servers/subscription_section.h"

#include "screen_fixture.h"
#include "screen_picture.h"
#include "wait_task.h"

#include <QAccessible>
#include <QCryptographicHash>
#include <QPainter>
#include <QTest>

using namespace kiv;
using kiv::test::run;
using kiv::test::ScreenFixture;

namespace {

QString S(const char *t)
{
    return QString::fromUtf8(t);
}

// Builds a trojan server on the loopback address; the port keeps servers with similar names apart.
Server local(const QString &name, int port)
{
    return ScreenFixture::server(QStringLiteral("trojan://secret@127.0.0.1:%1#%2").arg(port).arg(name));
}

// Starts from a fully transparent square, so any pixel the flag painter leaves alone keeps alpha
// 0.
QImage flagImage(const QString &code, int side)
{
    QImage img(side, side, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    paintFlag(p, QRectF(0, 0, side, side), code);
    return img;
}

// Turns a task with no result into one that yields true, so the test runner has an outcome to wait
// on.
QCoro::Task<bool> finished(QCoro::Task<> task)
{
    co_await std::move(task);
    co_return true;
}

// Polls for up to 2000 ms and returns nullptr if the child never appears; the caller checks the
// pointer instead of the poll result.
template <typename W> W *waitForChild(QWidget *root, const QString &name)
{
    W *found = nullptr;
    (void)QTest::qWaitFor([&] { return (found = root->findChild<W *>(name)) != nullptr; }, 2000);
    return found;
}

} // namespace

class TestServerRows : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Zero is a real measurement, a slow value is not marked as danger, and -1 shows the no-answer
    // text in danger. While a check runs, an ellipsis replaces any old value.
    void pingLabel_data()
    {
        QTest::addColumn<qint64>("ping"); // -100: never measured
        QTest::addColumn<bool>("pinging");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("danger");
        QTest::newRow("never") << qint64(-100) << false << S("—") << false;
        QTest::newRow("zero is measured") << qint64(0) << false << L::trf("{0} мс", {0}) << false;
        QTest::newRow("slow stays muted") << qint64(2500) << false << L::trf("{0} мс", {2500}) << false;
        QTest::newRow("no answer") << qint64(-1) << false << L::tr("н/д") << true;
        QTest::newRow("measuring over an old value") << qint64(40) << true << S("…") << false;
        QTest::newRow("measuring, never measured") << qint64(-100) << true << S("…") << false;
    }
    void pingLabel()
    {
        QFETCH(qint64, ping);
        QFETCH(bool, pinging);
        QFETCH(QString, text);
        QFETCH(bool, danger);
        // Maps the -100 sentinel to an empty optional, which is how "never measured" reaches
        // PingLabel.
        const std::optional<qint64> value = ping == -100 ? std::nullopt : std::optional<qint64>(ping);
        PingLabel label(value, pinging);
        QCOMPARE(label.shown().text, text);
        QCOMPARE(label.shown().danger, danger);
    }

    void everyShippedFlagRenders()
    {
        // More than 200 codes are expected, so a shortened flag list fails here.
        const QStringList codes = shippedFlags();
        QVERIFY(codes.size() > 200);
        for (const QString &code : codes) {
            const QImage img = flagImage(code, 40);
            int painted = 0;
            // Counts pixels that are nearly opaque (alpha above 200); soft antialiased edges are
            // not counted.
            for (int y = 0; y < 40; ++y)
                for (int x = 0; x < 40; ++x)
                    painted += qAlpha(img.pixel(x, y)) > 200 ? 1 : 0;
            // A circle of diameter 40 covers about 1257 pixels; corners stay clear.
            QVERIFY2(painted > 1100, qPrintable(code));
            // The top-left corner lies outside the circle, so it must stay transparent.
            QCOMPARE(qAlpha(img.pixel(0, 0)), 0);
        }
    }

    void europeanFlagIsPainted()
    {
        QImage img(200, 200, QImage::Format_ARGB32);
        img.fill(Qt::transparent);
        {
            QPainter p(&img);
            paintEuFlag(p, QRectF(0, 0, 200, 200));
        }
        // The centre pixel must be the flag's background colour.
        QCOMPARE(img.pixelColor(100, 100), QColor(0x00, 0x33, 0x99));
        // Star 0 to the right of the centre, star 3 below it.
        QCOMPARE(img.pixelColor(162, 100), QColor(0xFF, 0xCC, 0x00));
        QCOMPARE(img.pixelColor(100, 162), QColor(0xFF, 0xCC, 0x00));
        // Painting through the generic flag function with the code "eu" must reach the same flag.
        QCOMPARE(flagImage(QStringLiteral("eu"), 200).pixelColor(100, 100), QColor(0x00, 0x33, 0x99));
    }

    void badgeContent_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("code");
        QTest::newRow("flag emoji") << S("trojan://s@h.example:443#%F0%9F%87%A9%F0%9F%87%AA%20Berlin") << S("DE");
        QTest::newRow("EU emoji") << S("trojan://s@h.example:443#%F0%9F%87%AA%F0%9F%87%BA%20Europe") << S("EU");
        QTest::newRow("nothing known") << S("trojan://s@h.example:443#Server%20one") << QString();
    }
    // The country code comes from the link's name part; a name with no known code gives an empty
    // optional, compared here as an empty string.
    void badgeContent()
    {
        QFETCH(QString, link);
        QFETCH(QString, code);
        const Server s = ScreenFixture::server(link);
        QCOMPARE(s.countryCode().value_or(QString()), code);
        QImage img(48, 48, QImage::Format_ARGB32);
        img.fill(Qt::transparent);
        {
            QPainter p(&img);
            paintFlagBadge(p, QRectF(0, 0, 48, 48), s.countryCode(), AppColors::dark(), true);
        }
        // Without a code, the badge shows the globe in the accent colour. Row 24 is scanned from x
        // 14 to 33 for one accent pixel, and the top pixel at (24, 10) must show the page
        // background.
        if (code.isEmpty()) {
            // The globe in the accent colour on the page background.
            bool accent = false;
            for (int x = 14; x < 34 && !accent; ++x)
                accent = img.pixelColor(x, 24) == AppColors::dark().accent;
            QVERIFY(accent);
            QCOMPARE(img.pixelColor(24, 10), AppColors::dark().background);
        } else if (code == QLatin1String("EU")) {
            QCOMPARE(img.pixelColor(24, 24), QColor(0x00, 0x33, 0x99));
        } else {
            QVERIFY(hasFlag(code));
            QVERIFY(img.pixelColor(24, 24) != AppColors::dark().background);
        }
    }

    void latencyLine_data()
    {
        QTest::addColumn<qint64>("ping");
        QTest::addColumn<QString>("text");
        QTest::newRow("never") << qint64(-100) << L::tr("Не проверена");
        QTest::newRow("no answer") << qint64(-1) << L::tr("Нет связи");
        QTest::newRow("zero") << qint64(0) << L::trf("{0} мс", {0});
        QTest::newRow("value") << qint64(84) << L::trf("{0} мс", {84});
    }
    // Also checks protocol names: a known protocol gets its display form, and an unknown one is
    // shown as given.
    void latencyLine()
    {
        QFETCH(qint64, ping);
        QFETCH(QString, text);
        QCOMPARE(kiv::latencyLine(ping == -100 ? std::nullopt : std::optional<qint64>(ping)), text);
        QCOMPARE(protocolDisplayName(QStringLiteral("vless")), QStringLiteral("VLESS"));
        QCOMPARE(protocolDisplayName(QStringLiteral("brandnew")), QStringLiteral("brandnew"));
    }

    // Without the hide-settings flag, or with it true, the sheet opens. With it false, or for the
    // manual bucket, the editor opens. A hidden address still forces the sheet despite false, and
    // a listed administrator gets the editor despite true.
    void settingsAction_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<bool>("sheet");
        // 0: a click on the action; else the key pressed on the focused row.
        QTest::addColumn<int>("key");
        QTest::newRow("hide-settings unset") << S("unset") << true << 0;
        QTest::newRow("hide-settings true") << S("true") << true << 0;
        QTest::newRow("hide-settings false") << S("false") << false << 0;
        QTest::newRow("manual bucket") << S("manual") << false << 0;
        QTest::newRow("address hidden, flag false") << S("hidden") << true << 0;
        QTest::newRow("administrator") << S("admin") << false << 0;
        QTest::newRow("sheet by Shift+Enter") << S("unset") << true << int(Qt::Key_Return);
        QTest::newRow("editor by the menu key") << S("false") << false << int(Qt::Key_Menu);
    }
    void settingsAction()
    {
        QFETCH(QString, setup);
        QFETCH(bool, sheet);
        QFETCH(int, key);
        ScreenFixture f;
        Subscription s(QStringLiteral("a"), QStringLiteral("Prov"), QStringLiteral("https://p.example/s"));
        s.servers << local(QStringLiteral("One"), 2401);
        // The manual bucket replaces the subscription built above it.
        if (setup == QLatin1String("manual"))
            s = ScreenFixture::manual();
        if (setup == QLatin1String("true") || setup == QLatin1String("admin"))
            s.params.set(QStringLiteral("hide-settings"), QStringLiteral("true"));
        if (setup == QLatin1String("false") || setup == QLatin1String("hidden"))
            s.params.set(QStringLiteral("hide-settings"), QStringLiteral("false"));
        if (setup == QLatin1String("hidden"))
            s.hidden = true;
        AppController &app = f.start({s});
        // The administrator list holds the lowercase hex SHA-256 of this device's hwid. It is set
        // after start on the controller's own copy.
        if (setup == QLatin1String("admin"))
            app.subscriptions[0].params.set(
                QStringLiteral("admin-hwids"),
                QString::fromLatin1(QCryptographicHash::hash(app.hwid().toUtf8(), QCryptographicHash::Sha256).toHex()));
        auto *list = new ServerList(&app);
        f.navigator()->setHome(list);
        f.root()->resize(1120, 720);
        f.root()->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.root()));
        list->flush();
        ServerRowsView *v = list->sections().first()->rowsView();
        const QRect row = v->visualRect(v->rowModel()->index(0));
        const auto picked = app.selectedId;
        if (key == 0) {
            // Clicks the centre of the settings area computed from the row rectangle, not the row
            // itself.
            QTest::mouseClick(v->viewport(), Qt::LeftButton, {}, ServerRowDelegate::settingsRect(row).center());
        } else {
            v->setCurrentIndex(v->rowModel()->index(0));
            // Return needs Shift to open the settings; plain Return picks the row, as the
            // keyboard-picking test shows.
            QTest::keyClick(v, Qt::Key(key), key == Qt::Key_Return ? Qt::ShiftModifier : Qt::NoModifier);
            // The settings, not a pick of the server.
            QCOMPARE(app.selectedId, picked);
        }
        if (sheet) {
            auto *opened = waitForChild<BottomSheet>(f.root(), QStringLiteral("serverDetails"));
            QVERIFY(opened);
            // The sheet opens over the current page without pushing one, so the navigator depth
            // stays 0.
            QCOMPARE(f.navigator()->depth(), 0);
            // Read-only: no tappable line.
            for (SettingRow *r : opened->findChildren<SettingRow *>())
                QVERIFY(!r->spec().onTap);
            opened->dismiss();
        } else {
            // The editor is pushed as a page, so the depth becomes 1 and no details sheet exists.
            QTRY_COMPARE(f.navigator()->depth(), 1);
            QVERIFY(qobject_cast<ServerEditorScreen *>(f.navigator()->topPage()));
            QVERIFY(!f.root()->findChild<BottomSheet *>(QStringLiteral("serverDetails")));
            f.navigator()->pop();
        }
        QCoreApplication::processEvents();
    }

    // Enter, Space and the Select key pick the focused row; assistive tools
    // see the picked server as the selected row, named with its details.
    void keysPickTheFocusedRow_data()
    {
        QTest::addColumn<int>("key");
        QTest::newRow("Enter") << int(Qt::Key_Return);
        QTest::newRow("Space") << int(Qt::Key_Space);
        QTest::newRow("Select") << int(Qt::Key_Select);
    }
    // The first server starts selected. Moving only the current index to the second row must not
    // select it; the key press does.
    void keysPickTheFocusedRow()
    {
        QFETCH(int, key);
        ScreenFixture f;
        Subscription s(QStringLiteral("a"), QStringLiteral("Prov"), QStringLiteral("https://p.example/s"));
        s.servers << local(QStringLiteral("One"), 2401) << local(QStringLiteral("Two"), 2402);
        AppController &app = f.start({s}, s.servers.first().id());
        auto *list = new ServerList(&app);
        f.navigator()->setHome(list);
        f.root()->resize(1120, 720);
        f.root()->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.root()));
        list->flush();
        ServerRowsView *v = list->sections().first()->rowsView();
        const QModelIndex one = v->rowModel()->index(0);
        const QModelIndex two = v->rowModel()->index(1);
        QVERIFY(v->selectionModel()->isSelected(one));
        QVERIFY(!v->selectionModel()->isSelected(two));
        v->setCurrentIndex(two);
        QTest::keyClick(v, Qt::Key(key));
        QTRY_COMPARE(app.selectedId, std::optional<QString>(s.servers.at(1).id()));
        QTRY_VERIFY(v->selectionModel()->isSelected(two));
        QVERIFY(!v->selectionModel()->isSelected(one));
        QCOMPARE(v->selectionModel()->selectedIndexes().size(), 1);
        // The accessible text begins with the server name, followed by further details after ", ".
        QCOMPARE(two.data(Qt::AccessibleTextRole).toString().section(QStringLiteral(", "), 0, 0),
                 QStringLiteral("Two"));
        QCOMPARE(f.navigator()->depth(), 0);

        // Each row a button with its selected state, holding the settings action.
        QAccessibleInterface *face = QAccessible::queryAccessibleInterface(v);
        QVERIFY(face);
        // One accessible child for each row, and the settings action as the row's own child, lying
        // inside the row rectangle.
        QCOMPARE(face->childCount(), 2);
        QAccessibleInterface *rowFace = face->child(1);
        QCOMPARE(rowFace->role(), QAccessible::Button);
        QCOMPARE(rowFace->text(QAccessible::Name), two.data(Qt::AccessibleTextRole).toString());
        QVERIFY(rowFace->state().selected);
        QVERIFY(!face->child(0)->state().selected);
        QCOMPARE(face->indexOfChild(rowFace), 1);
        QAccessibleInterface *settings = rowFace->child(0);
        QVERIFY(settings);
        QCOMPARE(settings->role(), QAccessible::Button);
        QCOMPARE(settings->text(QAccessible::Name), S("Настройки сервера"));
        QVERIFY(rowFace->rect().contains(settings->rect()));
        // Pressing the settings action through accessibility opens the same details sheet as a
        // click.
        settings->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        auto *opened = waitForChild<BottomSheet>(f.root(), QStringLiteral("serverDetails"));
        QVERIFY(opened);
        opened->dismiss();
        QCoreApplication::processEvents();
    }

    // With no connection running, the sheet's connect button picks the server, starts the engine
    // once and ends the sheet's task without error.
    void sheetConnectsWhenIdle()
    {
        ScreenFixture f;
        Subscription s(QStringLiteral("a"), QStringLiteral("Prov"), QStringLiteral("https://p.example/s"));
        s.servers << local(QStringLiteral("One"), 2401) << local(QStringLiteral("Two"), 2402);
        AppController &app = f.start({s});
        f.root()->resize(1120, 720);
        f.root()->show();
        auto running = kiv::test::startTask(
            finished(showServerDetails(f.navigator(), &app, app.subscriptions[0].servers[1], QStringLiteral("a"), 42)));
        auto *sheet = waitForChild<BottomSheet>(f.root(), QStringLiteral("serverDetails"));
        QVERIFY(sheet);
        QTest::mouseClick(sheet->findChild<PrimaryButton *>(QStringLiteral("connect")), Qt::LeftButton);
        QTRY_VERIFY(*running.done);
        QVERIFY(!running.outcome->error);
        QCOMPARE(app.selectedId, std::optional<QString>(app.subscriptions[0].servers[1].id()));
        QCOMPARE(f.engine->started.size(), 1);
        QTRY_VERIFY(app.status.is(vpn_state::connected));
        // The pick also starts a check of the picked server, which must finish before the test
        // ends.
        QTRY_VERIFY(app.pingingIds.isEmpty());
    }

    // While already connected, connect on the sheet reconnects exactly once. The sheet's task
    // waits for that reconnect and does not start another.
    void sheetWhileConnectedReconnectsOnce()
    {
        ScreenFixture f;
        Subscription s(QStringLiteral("a"), QStringLiteral("Prov"), QStringLiteral("https://p.example/s"));
        s.servers << local(QStringLiteral("One"), 2401) << local(QStringLiteral("Two"), 2402);
        AppController &app = f.start({s});
        run(app.connect(app.subscriptions[0].servers[0]));
        QTRY_VERIFY(app.status.is(vpn_state::connected));
        QCOMPARE(f.engine->started.size(), 1);
        f.root()->resize(1120, 720);
        f.root()->show();
        // holdStart makes the next engine start wait until releaseStart.
        f.engine->holdStart = true;
        auto running = kiv::test::startTask(finished(showServerDetails(
            f.navigator(), &app, app.subscriptions[0].servers[1], QStringLiteral("a"), std::nullopt)));
        auto *sheet = waitForChild<BottomSheet>(f.root(), QStringLiteral("serverDetails"));
        QVERIFY(sheet);
        QTest::mouseClick(sheet->findChild<PrimaryButton *>(QStringLiteral("connect")), Qt::LeftButton);
        // The pick's own reconnect is held; the sheet waits for it.
        QTRY_COMPARE(f.engine->started.size(), 2);
        // After 50 ms the held start is still pending, so the sheet's task must not have finished
        // yet.
        QTest::qWait(50);
        QVERIFY(!*running.done);
        f.engine->holdStart = false;
        f.engine->releaseStart();
        QTRY_VERIFY(*running.done);
        // After the task ends, a further 50 ms with the count still at 2 shows that the sheet did
        // not start the engine again.
        QTest::qWait(50);
        QCOMPARE(f.engine->started.size(), 2);
        QTRY_VERIFY(app.pingingIds.isEmpty());
    }

    // Opens the sheet over a list and checks its lines in order: protocol display name, server
    // details, host and port, and the formatted ping of 84.
    void sheetScreen()
    {
        ScreenFixture f;
        Subscription s(QStringLiteral("a"), QStringLiteral("Prov"), QStringLiteral("https://p.example/s"));
        s.servers << ScreenFixture::server(
            QStringLiteral("vless://0b5e2c9a-6f5d-4c1e-9a8b-1c2d3e4f5a6b@de1.example.com:443?security=tls&type=ws"
                           "#%F0%9F%87%A9%F0%9F%87%AA%20Germany%20%7C%20Frankfurt%20premium"));
        AppController &app = f.start({s});
        auto *list = new ServerList(&app);
        f.navigator()->setHome(list);
        auto running = kiv::test::startTask(
            finished(showServerDetails(list, &app, app.subscriptions[0].servers[0], QStringLiteral("a"), 84)));
        auto *sheet = waitForChild<BottomSheet>(f.root(), QStringLiteral("serverDetails"));
        QVERIFY(sheet);
        auto *lines = sheet->findChild<RowGroup *>(QStringLiteral("lines"));
        QStringList values;
        for (QWidget *w : lines->rows())
            values << static_cast<SettingRow *>(w)->spec().value.value_or(QString());
        QCOMPARE(values, (QStringList{S("VLESS"), app.subscriptions[0].servers[0].details(), S("de1.example.com:443"),
                                      L::trf("{0} мс", {84})}));
        kiv::test::saveScreens(f.root(), QSize(1120, 720), QStringLiteral("server-details"));
        sheet->dismiss();
        // Dismissing the sheet finishes the task that showed it.
        QTRY_VERIFY(*running.done);
    }
};

// Creates the application and runs every private slot as a test; the moc include is needed because
// the Q_OBJECT class is declared in this file.
QTEST_MAIN(TestServerRows)
#include "tst_server_rows.moc"
