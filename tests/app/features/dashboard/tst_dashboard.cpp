// The home screen over the real controller, a scripted engine and a hand-moved clock.
#include "app_lifecycle.h"
#include "core/theme/app_colors.h"
#include "core/theme/fonts.h"
#include "core/theme/motion.h"
#include "core/widgets/frosted.h"
#include "core/widgets/notification_host.h"
#include "core/widgets/overlay.h"
#include "features/dashboard/dashboard_screen.h"
#include "features/dashboard/empty_list.h"
#include "features/dashboard/power_button.h"
#include "features/dashboard/server_chip.h"
#include "features/dashboard/speed_half.h"
#include "features/dashboard/status_text.h"
#include "features/servers/server_list.h"
#include "features/servers/subscription_section.h"

#include "screen_fixture.h"
#include "screen_picture.h"
#include "test_http_server.h"
#include "wait_task.h"

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

using namespace kiv;
using namespace kiv::test;
using kiv::test::run;

Q_DECLARE_METATYPE(QList<kiv::Subscription>)

namespace {

struct Calls
{
    int addSheet = 0;
    int settings = 0;
};

// The screen as the root shows it, with its calls counted.
struct Home
{
    // The fixture supplies the controller, the scripted engine (`fx.engine`), the hand-moved clock
    // (`fx.clock`), the navigator and the root window that every test below reads from.
    ScreenFixture fx;
    // Counts of how often the screen asked to open the add-subscription sheet and the settings
    // screen; these tests check those counts instead of opening real screens.
    Calls calls;
    // Owned through the navigator once set as home; the tests delete it by hand only in
    // `listPiecesAfterAChange`.
    DashboardScreen *screen = nullptr;

    // Builds the screen the way the root does, with both actions replaced by counters, then shows
    // the root at `size` in the dark theme and lets pending events run so the layout is final
    // before any check.
    AppController &start(const QList<Subscription> &subs, QSize size = QSize(1120, 720))
    {
        AppController &app = fx.start(subs);
        DashboardActions actions;
        actions.addSubscription = [this](QWidget *, AppController *) { ++calls.addSheet; };
        actions.openSettings = [this](QWidget *, AppController *) { ++calls.settings; };
        // The screen takes the fixture's clock, so every elapsed time it shows moves only when a
        // test calls `advance`.
        screen = new DashboardScreen(&app, nullptr, fx.clock, actions);
        fx.navigator()->setHome(screen);
        applyTheme(fx.root(), buildTheme(Brightness::dark));
        fx.root()->resize(size);
        fx.root()->show();
        // Without this, size-dependent choices such as wide or narrow and the dock would not be
        // settled when the caller starts comparing.
        settle();
        return app;
    }
    // As the start-up shows it: made inside a page already at its size, the
    // list on later turns when `listLater`.
    AppController &startInPage(const QList<Subscription> &subs, QSize size, bool listLater)
    {
        // Unlike `start`, the root is shown and sized before the screen exists, so the screen is
        // built directly at its final size inside `page`. Its actions are left empty, so `calls`
        // stays at zero.
        AppController &app = fx.start(subs);
        auto *page = new QWidget;
        auto *box = new QVBoxLayout(page);
        box->setContentsMargins(0, 0, 0, 0);
        fx.navigator()->setHome(page);
        applyTheme(fx.root(), buildTheme(Brightness::dark));
        fx.root()->resize(size);
        fx.root()->show();
        settle();
        // The last argument defers building the list to later event-loop turns;
        // `listMadeLaterLooksTheSame` compares the result with a screen built in one go.
        screen = new DashboardScreen(&app, page, fx.clock, DashboardActions{}, listLater);
        box->addWidget(screen);
        screen->show();
        return app;
    }
    // Runs several passes because handling one batch of events can post more, such as layout
    // requests after a show or after a status change.
    void settle()
    {
        for (int i = 0; i < 4; ++i)
            QCoreApplication::processEvents();
    }
    // Every status goes through the fixture and is then settled, so the screen has redrawn before
    // the test reads it.
    void publish(const VpnStatus &s)
    {
        fx.publish(s);
        settle();
    }
};

} // namespace

class TestDashboard : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        registerAppFonts();
        // Instant animations make opacities, fades and glows reach their end values at once; the
        // tests that need real motion switch this off and back on themselves.
        setAnimationsInstant(true);
    }

    void layoutFollowsTheWidth_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("wide");
        // The cases straddle the wide threshold: 720 is still wide and 719 is already narrow, so
        // the boundary is inclusive.
        QTest::newRow("1120 is wide") << 1120 << true;
        QTest::newRow("exactly 720 is wide") << 720 << true;
        QTest::newRow("719 is narrow") << 719 << false;
        QTest::newRow("400 is narrow") << 400 << false;
    }

    void layoutFollowsTheWidth()
    {
        QFETCH(int, width);
        QFETCH(bool, wide);
        Home h;
        h.start({ScreenFixture::several()}, QSize(width, 720));
        QCOMPARE(h.screen->isWide(), wide);
        // The wide layout uses a 220-pixel power button; the narrow one uses the compact 88-pixel
        // button inside a floating dock, which exists only when narrow.
        QCOMPARE(h.screen->powerButton()->side(), wide ? 220 : 88);
        QCOMPARE(h.screen->powerButton()->isCompact(), !wide);
        QCOMPARE(h.screen->dock() != nullptr, !wide);
        if (!wide) {
            // The dock floats 16 from the sides and the bottom.
            const QRect panel = h.screen->dock()->panelRect().translated(h.screen->dock()->pos());
            QCOMPARE(panel.left(), 16);
            // `QRect::right()` is `left + width - 1`, hence the extra 1 when measuring the gap to
            // the parent's right and bottom edges.
            QCOMPARE(h.screen->dock()->parentWidget()->width() - panel.right() - 1, 16);
            QCOMPARE(h.screen->dock()->parentWidget()->height() - panel.bottom() - 1, 16);
            // `dockHeight` must match the visible panel exactly, because the list pads its bottom
            // by it (see `listInsets`).
            QCOMPARE(h.screen->dockHeight(), double(panel.height()));
        }
    }

    void keyboardFocusOnFirstDisplayOnlyWhenWide_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("focused");
        QTest::newRow("wide") << 1120 << true;
        QTest::newRow("narrow") << 600 << false;
    }

    void keyboardFocusOnFirstDisplayOnlyWhenWide()
    {
        QFETCH(int, width);
        QFETCH(bool, focused);
        Home h;
        // Focus is only handed out in a window that is really shown and active, so this attribute
        // is cleared before the root is shown.
        h.fx.root()->setAttribute(Qt::WA_DontShowOnScreen, false);
        h.start({ScreenFixture::several()}, QSize(width, 720));
        h.fx.root()->activateWindow();
        QTRY_VERIFY(h.screen->powerButton()->isVisible());
        // The two checks together accept the button as focused whether or not its window is the
        // active one.
        QCOMPARE(h.screen->powerButton()->hasFocus() || QApplication::focusWidget() == h.screen->powerButton(),
                 focused);
    }

    void emptyScreen_data()
    {
        QTest::addColumn<QList<Subscription>>("subs");
        QTest::addColumn<bool>("empty");
        QTest::newRow("no subscription") << QList<Subscription>{} << true;
        // A subscription with an id, a title and a link but no servers or notices still counts as
        // an empty screen.
        Subscription bare(QStringLiteral("1700000000009"), QStringLiteral("Bare"),
                          QStringLiteral("https://x.example/s"));
        QTest::newRow("a subscription without servers or notices") << QList<Subscription>{bare} << true;
        // Notices alone are enough to leave the empty state, even though there are no servers to
        // connect to.
        QTest::newRow("notices alone") << QList<Subscription>{ScreenFixture::noticesOnly()} << false;
        QTest::newRow("servers") << QList<Subscription>{ScreenFixture::several()} << false;
    }

    void emptyScreen()
    {
        QFETCH(QList<Subscription>, subs);
        QFETCH(bool, empty);
        Home h;
        AppController &app = h.start(subs);
        QCOMPARE(h.screen->isEmpty(), empty);
        QCOMPARE(h.screen->statusText()->titleText(),
                 empty ? QStringLiteral("Нет подписки") : QStringLiteral("Не подключено"));
        QCOMPARE(h.screen->statusText()->detailText(),
                 empty ? QStringLiteral("Нажмите на плюс, чтобы добавить") : QString());
        // The server chip shows only when the screen is not empty and the controller has a
        // selected server.
        QCOMPARE(h.screen->statusText()->chipShown(), !empty && app.selected().has_value());
        // When empty, the list area is an `EmptyList` invitation instead of the server list.
        QCOMPARE(qobject_cast<EmptyList *>(h.screen->listArea()) != nullptr, empty);
        // The traffic halves are absent on the wide empty screen.
        QCOMPARE(h.screen->downloadHalf()->parentWidget()->isVisible(), !empty);

        // The power button adds a subscription when empty, else toggles.
        QTest::mouseClick(h.screen->powerButton(), Qt::LeftButton);
        h.settle();
        // Clicking the power button on an empty screen opens the add sheet once. Otherwise it asks
        // the engine to start, unless the only subscription has no servers, which the condition on
        // the next line allows for.
        QCOMPARE(h.calls.addSheet, empty ? 1 : 0);
        if (!empty)
            QTRY_VERIFY(!h.fx.engine->started.isEmpty() || subs.first().servers.isEmpty());
    }

    void firstSubscriptionTurnsTheScreenOver()
    {
        Home h;
        AppController &app = h.start({});
        QVERIFY(h.screen->isEmpty());
        // The subscriptions are replaced directly and `changed` is emitted by hand, so the test
        // covers the screen reacting to a controller change rather than being built that way.
        app.subscriptions = {ScreenFixture::several()};
        Q_EMIT app.changed();
        h.settle();
        QVERIFY(!h.screen->isEmpty());
        QCOMPARE(h.screen->statusText()->titleText(), QStringLiteral("Не подключено"));
        QVERIFY(h.screen->statusText()->chipShown());
        QVERIFY(h.screen->statusText()->chip()->isVisible());
        QCOMPARE(h.screen->statusText()->chip()->serverName(), QStringLiteral("Germany"));
        QVERIFY(h.screen->downloadHalf()->parentWidget()->isVisible());
    }

    void topBarAndInvitationOpenTheirScreens()
    {
        Home h;
        h.start({});
        // The buttons are found by object name, so renaming them breaks these look-ups.
        QTest::mouseClick(h.screen->findChild<QWidget *>(QStringLiteral("settingsButton")), Qt::LeftButton);
        QCOMPARE(h.calls.settings, 1);
        QTest::mouseClick(h.screen->findChild<QWidget *>(QStringLiteral("addButton")), Qt::LeftButton);
        QCOMPARE(h.calls.addSheet, 1);
        // `emptyAddButton` is the invitation inside the empty list; it opens the same sheet as the
        // top bar's add button, so the count reaches 2.
        QTest::mouseClick(h.screen->findChild<QWidget *>(QStringLiteral("emptyAddButton")), Qt::LeftButton);
        QCOMPARE(h.calls.addSheet, 2);
    }

    void statusFollowsTheEngine_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("halvesShown");
        QTest::newRow("connecting") << "connecting"
                                    << "Подключение" << false;
        QTest::newRow("connected") << "connected"
                                   << "Подключено" << true;
        QTest::newRow("stopping") << "stopping"
                                  << "Отключение" << false;
        QTest::newRow("idle") << "idle"
                              << "Не подключено" << false;
    }

    void statusFollowsTheEngine()
    {
        QFETCH(QString, state);
        QFETCH(QString, title);
        QFETCH(bool, halvesShown);
        // Each width gets its own `Home`, so the wide and the narrow screens both start from idle
        // before the status is published.
        for (const int width : {1120, 600}) {
            Home h;
            h.start({ScreenFixture::several()}, QSize(width, 720));
            const qint64 now = h.fx.clock->nowMs();
            VpnStatus s = state == QLatin1String("connected")
                              ? VpnStatus::connected(QStringLiteral("Germany"), now - 3725'000, 10, 20, 1536, 2048)
                          : state == QLatin1String("connecting") ? VpnStatus::connecting(QStringLiteral("Germany"))
                          : state == QLatin1String("stopping")   ? VpnStatus::stopping(QStringLiteral("Germany"))
                                                                 : VpnStatus::idle();
            h.publish(s);
            QCOMPARE(h.screen->statusText()->titleText(), title);
            // The power button takes the state name as it stands, so the status names and the
            // button's states must stay the same strings.
            QCOMPARE(h.screen->powerButton()->state(), state);
            // Present in both layouts, transparent while not connected.
            QCOMPARE(h.screen->downloadHalf()->opacity(), halvesShown ? 1.0 : 0.0);
            QCOMPARE(h.screen->uploadHalf()->opacity(), halvesShown ? 1.0 : 0.0);
            if (halvesShown) {
                QCOMPARE(h.screen->statusText()->detailText(), QStringLiteral("01:02:05"));
                QCOMPARE(h.screen->downloadHalf()->rateParts(),
                         (ValueText::Parts{QStringLiteral("2.0"), QStringLiteral("КБ/с")}));
                QCOMPARE(h.screen->uploadHalf()->rateParts(),
                         (ValueText::Parts{QStringLiteral("1.5"), QStringLiteral("КБ/с")}));
                QCOMPARE(h.screen->downloadHalf()->totalText(), QStringLiteral("20 Б"));
            }
        }
    }

    void clockOfAStartAheadOfTheWallClockIsZero()
    {
        Home h;
        h.start({ScreenFixture::several()});
        // A start 90 s ahead of the clock is clamped and shows zero instead of a negative span.
        h.publish(VpnStatus::connected(QStringLiteral("Germany"), h.fx.clock->nowMs() + 90'000));
        QCOMPARE(h.screen->statusText()->detailText(), QStringLiteral("00:00:00"));
        // A start of 0 also shows zero here rather than the whole time since 0.
        h.publish(VpnStatus::connected(QStringLiteral("Germany"), 0));
        QCOMPARE(h.screen->statusText()->detailText(), QStringLiteral("00:00:00"));
    }

    void errorLineHidesClockAndShowsTheWholeText()
    {
        Home h;
        AppController &app = h.start({ScreenFixture::several()});
        h.publish(VpnStatus::connected(QStringLiteral("Germany"), h.fx.clock->nowMs() - 5000));
        QString longText;
        for (int i = 0; i < 40; ++i)
            longText += QStringLiteral("Ошибка ядра <b>номер</b> %1. ").arg(i);
        app.error = longText;
        Q_EMIT app.changed();
        h.settle();
        QVERIFY(h.screen->statusText()->errorShown());
        // The detail keeps the whole text even though the line on screen is cut short, and the
        // error replaces the running timer.
        QCOMPARE(h.screen->statusText()->detailText(), longText);
        auto *line = h.screen->findChild<QWidget *>(QStringLiteral("errorLine"));
        // At most six lines of 12 at line height 1.35.
        QVERIFY(line->height() <= int(std::ceil(6 * 12 * 1.35)) + 1);
        QTest::mouseClick(line, Qt::LeftButton);
        h.settle();
        // The full-text dialog is found by object name under the root, because it opens over the
        // whole window and not inside the screen.
        auto *full = h.fx.root()->findChild<QLabel *>(QStringLiteral("errorFullText"));
        QVERIFY(full);
        QCOMPARE(full->text(), longText);
        // Plain text keeps the `<b>` tags literal, and selection by mouse lets the user copy the
        // message.
        QCOMPARE(full->textFormat(), Qt::PlainText);
        QVERIFY(full->textInteractionFlags() & Qt::TextSelectableByMouse);
        saveScreens(h.fx.root(), QSize(1120, 720), QStringLiteral("home-error-dialog"));
    }

    // The Part's rules set the line; these two end it.
    void errorLineClears_data()
    {
        QTest::addColumn<bool>("firstServers");
        QTest::newRow("the first servers arrive") << true;
        QTest::newRow("the user disconnects after the check failed") << false;
    }
    void errorLineClears()
    {
        QFETCH(bool, firstServers);
        TestHttpServer http;
        QVERIFY(http.start());
        // The route answers with one server line, so fetching the subscription brings in its first
        // server.
        http.route("/sub", {TestReply{200, {}, QByteArray("trojan://secret@fresh.example:443#Germany\n")}});
        Home h;
        AppController *app = nullptr;
        QString expected;
        if (firstServers) {
            Subscription bare(QStringLiteral("1700000000009"), QStringLiteral("Bare"),
                              http.url(QStringLiteral("/sub")));
            app = &h.start({bare});
            // Connecting with no servers sets the controller's error; the line stays until the
            // subscription is updated.
            run(app->connect());
            expected = QStringLiteral("Сначала добавьте подписку");
        } else {
            app = &h.start({ScreenFixture::several()});
            // A result of -1 from the engine's measuring makes the check after connecting fail,
            // which sets the "server does not answer" error.
            h.fx.engine->measureResult = -1;
            h.publish(VpnStatus::connected(QStringLiteral("Germany"), h.fx.clock->nowMs()));
            expected = QStringLiteral("Сервер не отвечает. Выберите другой.");
        }
        // The error is set asynchronously, so the test polls for it instead of reading it once.
        QTRY_COMPARE(app->error.value_or(QString()), expected);
        h.settle();
        QVERIFY(h.screen->statusText()->errorShown());
        if (firstServers)
            run(app->updateSubscription(QStringLiteral("1700000000009")));
        else
            run(app->disconnect());
        h.settle();
        // In both cases the controller now has servers and no error, and the screen must drop the
        // error line.
        QVERIFY(app->hasServers());
        QCOMPARE(app->error, std::nullopt);
        QVERIFY(!h.screen->statusText()->errorShown());
    }

    // Insets are the list's padding, and nothing else: content 16 from the
    // edges; in the narrow layout the list runs on under the floating dock.
    void listInsets_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("wide") << 1120;
        QTest::newRow("narrow") << 400;
    }
    void listInsets()
    {
        QFETCH(int, width);
        Home h;
        h.start({ScreenFixture::several()}, QSize(width, 720));
        auto *list = qobject_cast<ServerList *>(h.screen->listArea());
        QVERIFY(list);
        h.settle();
        // Makes the list lay out its pending sections so the geometry below is final.
        list->flush();
        SubscriptionSection *section = list->sections().first();
        const QRect listBox(list->mapTo(h.screen, QPoint(0, 0)), list->size());
        const QRect card(section->mapTo(h.screen, QPoint(0, 0)), section->size());
        const QWidget *viewport = list->scrollArea()->viewport();
        const QRect view(viewport->mapTo(h.screen, QPoint(0, 0)), viewport->size());
        QCOMPARE(card.left() - listBox.left(), 16);
        // The viewport's right edge is used instead of the list's, so a visible scroll bar does
        // not change the 16-pixel inset.
        QCOMPARE(view.right() - card.right(), 16);
        if (width >= DashboardScreen::kWideMinWidth) {
            QCOMPARE(list->padding(), QMargins(16, 16, 16, 24));
            // The wide list starts one pixel past the left column's width and fills the rest of
            // the window down to row 719.
            QCOMPARE(listBox.left(), DashboardScreen::kColumnWidth + 1);
            QCOMPARE(listBox.top(), 0);
            QCOMPARE(listBox.right(), width - 1);
            QCOMPARE(listBox.bottom(), 719);
            QCOMPARE(card.top() - listBox.top(), 16);
            return;
        }
        // Narrow: the list fills the stack under the top bar, down to the window's bottom.
        const QWidget *stack = h.screen->dock()->parentWidget();
        QCOMPARE(list->size(), stack->size());
        QCOMPARE(listBox.bottom(), 719);
        // In the narrow layout the top padding is 8 instead of 16.
        QCOMPARE(card.top() - listBox.top(), 8);
        const int dock = int(h.screen->dockHeight());
        // The bottom padding is the dock's height plus 24, which is exactly what lets the last row
        // scroll clear of the floating dock.
        QCOMPARE(list->padding(), QMargins(16, 8, 16, dock + 24));
        // Scrolled to the end, the last row comes out from under the dock.
        QScrollBar *bar = list->scrollArea()->verticalScrollBar();
        bar->setValue(bar->maximum());
        h.settle();
        const QRect panel = h.screen->dock()->panelRect().translated(h.screen->dock()->mapTo(h.screen, QPoint(0, 0)));
        const QRect rows(section->mapTo(h.screen, QPoint(0, 0)), section->size());
        // The message prints the row's bottom and the panel's top, for when the last row still
        // ends under the dock.
        QVERIFY2(rows.bottom() < panel.top(),
                 qPrintable(QStringLiteral("%1 / %2").arg(rows.bottom()).arg(panel.top())));
        // The list's own content runs on under the dock to the window's bottom.
        const QWidget *content = list->scrollArea()->widget();
        // The content ends at the viewport's bottom, so the list is drawn under the dock and not
        // cut off above it.
        QCOMPARE(content->mapTo(h.screen, QPoint(0, content->height())).y(), view.bottom() + 1);
        QCOMPARE(view.bottom(), 719);
    }

    // The dock's 88-pixel button: the connected glow reaches past its square.
    void dockGlowReachesPastTheButton()
    {
        Home h;
        h.start({ScreenFixture::several()}, QSize(400, 720));
        PowerButton *power = h.screen->powerButton();
        // The sample point is 6 pixels above the middle of the button's top edge, outside its
        // square, where only the glow can change the colour.
        const QPoint above = power->mapTo(h.fx.root(), QPoint(power->width() / 2, -6));
        const QColor idle = h.fx.root()->grab().toImage().pixelColor(above);
        h.publish(VpnStatus::connected(QStringLiteral("Germany"), h.fx.clock->nowMs()));
        const QColor lit = h.fx.root()->grab().toImage().pixelColor(above);
        const int diff = std::abs(lit.red() - idle.red()) + std::abs(lit.green() - idle.green()) +
                         std::abs(lit.blue() - idle.blue());
        // The summed difference of the three channels must exceed 12 for the glow to count as
        // visible.
        QVERIFY2(diff > 12, qPrintable(QStringLiteral("%1 vs %2").arg(idle.name(), lit.name())));
        saveScreens(h.fx.root(), QSize(400, 720), QStringLiteral("home-400-connected-glow"));
    }

    // A server without a country gets the globe, as its row does.
    void chipWithoutACountryShowsTheGlobe()
    {
        Subscription s = ScreenFixture::several();
        // A server addressed by IP and named "Plain" has no country code, which the next line
        // confirms.
        s.servers.prepend(ScreenFixture::server(QStringLiteral("trojan://secret@127.0.0.1:2997#Plain")));
        QVERIFY(!s.servers.first().countryCode());
        Home h;
        AppController &app = h.start({s});
        // The server without a country is selected explicitly, so it is the one the chip names.
        run(app.select(s.servers.first(), s.id));
        h.settle();
        ServerChip *chip = h.screen->statusText()->chip();
        QTRY_COMPARE(chip->serverName(), QStringLiteral("Plain"));
        const QImage img = chip->grab().toImage();
        const QColor accent = AppColors::of(chip).accent;
        // The globe is drawn in the accent colour inside the 24-pixel badge.
        const QSize pill = chip->sizeHint();
        // The badge is found from the chip's size hint: the pill is centred in the chip, and the
        // 24-pixel badge sits 8 pixels in from the pill's left edge, centred vertically.
        const QRect badge((chip->width() - pill.width()) / 2 + 8, (chip->height() - 24) / 2, 24, 24);
        int accentPixels = 0;
        for (int y = badge.top(); y <= badge.bottom(); ++y)
            for (int x = badge.left(); x <= badge.right(); ++x) {
                // Widget coordinates are scaled to the grabbed image's size, which can differ from
                // the widget's size on high-density screens.
                const QColor c = img.pixelColor(x * img.width() / chip->width(), y * img.height() / chip->height());
                // A pixel counts as accent if its hue is within 12 of the accent's and it is
                // clearly saturated, which ignores grey background and anti-aliased edges.
                if (std::abs(c.hue() - accent.hue()) < 12 && c.saturation() > 80)
                    ++accentPixels;
            }
        QVERIFY2(accentPixels > 10, qPrintable(QString::number(accentPixels)));
        saveScreens(h.fx.root(), QSize(1120, 720), QStringLiteral("home-chip-no-country"));
    }

    void chipNamesTheSubscriptionOnlyWithSeveral_data()
    {
        QTest::addColumn<QList<Subscription>>("subs");
        QTest::addColumn<QString>("subtitle");
        QTest::newRow("one subscription") << QList<Subscription>{ScreenFixture::several()} << QString();
        Subscription fancy = ScreenFixture::several();
        // With two subscriptions the subtitle is the title with its emoji dropped and the double
        // space collapsed, which gives "Nebula VPN".
        fancy.title = QStringLiteral("🚀 Nebula  VPN ✨");
        QTest::newRow("two subscriptions")
            << QList<Subscription>{fancy, ScreenFixture::expiring()} << QStringLiteral("Nebula VPN");
    }

    void chipNamesTheSubscriptionOnlyWithSeveral()
    {
        QFETCH(QList<Subscription>, subs);
        QFETCH(QString, subtitle);
        Home h;
        h.start(subs);
        ServerChip *chip = h.screen->statusText()->chip();
        QCOMPARE(chip->serverName(), QStringLiteral("Germany"));
        QCOMPARE(chip->subtitle().value_or(QString()), subtitle);
        // Whatever the subtitle, the chip never grows past `ServerChip::kMaxWidth`.
        QVERIFY(chip->width() <= ServerChip::kMaxWidth);
    }

    void chipFadesWhenItsIdentityChanges()
    {
        // Real animations are needed here, otherwise the fade would end within the same call and
        // `isFading` could never be seen as true.
        setAnimationsInstant(false);
        Home h;
        h.start({ScreenFixture::several()});
        ServerChip *chip = h.screen->statusText()->chip();
        QVERIFY(!chip->isFading());
        const QString before = chip->identity();
        h.publish(VpnStatus::connected(QStringLiteral("Germany"), h.fx.clock->nowMs()));
        // Connecting changes the chip's identity even with the same server name, and that change
        // is what starts the fade.
        QVERIFY(chip->identity() != before);
        QVERIFY(chip->isFading());
        QTRY_VERIFY(!chip->isFading());
        setAnimationsInstant(true);
    }

    void timersFollowTheLifecycle()
    {
        Home h;
        AppController &app = h.start({ScreenFixture::several()});
        // Measured by the engine, so nothing leaves the machine.
        app.settings.pingMethod = PingMethod::realDelay;
        h.publish(VpnStatus::connected(QStringLiteral("Germany"), h.fx.clock->nowMs()));
        QVERIFY(h.screen->clockTimerRunning());
        QVERIFY(h.screen->latencyTimerRunning());
        const QString selected = app.selected()->id();
        // The controller's own check after connecting is not ours.
        QTest::qWait(20);
        app.pings.clear();
        const int before = h.fx.engine->measures;
        // The first latency check comes after 60 s, not at once.
        h.fx.clock->advance(59'000);
        h.settle();
        QCOMPARE(h.screen->statusText()->detailText(), QStringLiteral("00:00:59"));
        QCOMPARE(h.fx.engine->measures, before);
        h.fx.clock->advance(1'000);
        h.settle();
        QTRY_COMPARE(h.fx.engine->measures, before + 1);
        QTRY_VERIFY(app.pings.contains(selected));

        // Hidden: no clock, no re-measuring.
        Q_EMIT AppLifecycle::instance()->hidden();
        QVERIFY(!h.screen->clockTimerRunning());
        QVERIFY(!h.screen->latencyTimerRunning());
        // While hidden, the 5 s advance does not update the text, so it stays at "00:01:00".
        h.fx.clock->advance(5'000);
        h.settle();
        QCOMPARE(h.screen->statusText()->detailText(), QStringLiteral("00:01:00"));
        // Resumed: the clock goes on at the next tick.
        Q_EMIT AppLifecycle::instance()->resumed();
        QVERIFY(h.screen->clockTimerRunning());
        QVERIFY(h.screen->latencyTimerRunning());
        h.fx.clock->advance(1'000);
        h.settle();
        // The text is worked out from the start time and not by counting ticks, so after resuming
        // it jumps to 60 + 5 + 1 = 66 s, "00:01:06".
        QCOMPARE(h.screen->statusText()->detailText(), QStringLiteral("00:01:06"));
    }

    // Built in pieces, the screen ends up drawn exactly as when built at once.
    void listMadeLaterLooksTheSame_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("wide") << 1120;
        QTest::newRow("narrow") << 400;
    }
    void listMadeLaterLooksTheSame()
    {
        QFETCH(int, width);
        const QList<Subscription> subs{ScreenFixture::several(), ScreenFixture::expiring()};
        const QSize size(width, 720);
        QImage whole;
        {
            Home h;
            h.startInPage(subs, size, false);
            QTest::qWait(50);
            whole = h.fx.root()->grab().toImage();
        }
        Home h;
        h.startInPage(subs, size, true);
        // Right after construction with deferred building, the power button already exists but the
        // list area does not.
        QVERIFY(!h.screen->listArea());
        QVERIFY(h.screen->powerButton());
        QTRY_VERIFY(h.screen->listArea() && h.screen->listArea()->isVisible());
        QTest::qWait(50);
        // The deferred build must give a pixel-identical picture to the one built in a single
        // pass.
        QCOMPARE(h.fx.root()->grab().toImage(), whole);
        saveScreens(h.fx.root(), size, QStringLiteral("home-%1-in-pieces").arg(width));
    }

    // The list's pieces come after the screen went or was laid out anew:
    // nothing is touched that is gone, and one list stays, shown.
    void listPiecesAfterAChange_data()
    {
        QTest::addColumn<bool>("destroyed");
        QTest::addColumn<bool>("listMade");
        QTest::newRow("destroyed before the list is made") << true << false;
        QTest::newRow("destroyed before the list shows") << true << true;
        QTest::newRow("narrowed before the list is made") << false << false;
        QTest::newRow("narrowed before the list shows") << false << true;
    }
    void listPiecesAfterAChange()
    {
        QFETCH(bool, destroyed);
        QFETCH(bool, listMade);
        Home h;
        h.startInPage({ScreenFixture::several(), ScreenFixture::expiring()}, QSize(1120, 720), true);
        QVERIFY(h.screen->isWide());
        if (listMade) {
            // The next piece, which shows it, waits for a timer.
            while (!h.screen->listArea())
                QCoreApplication::processEvents();
        }
        if (destroyed) {
            // The screen is deleted while its remaining pieces are still queued; the wait lets
            // them fire, and the test passes as long as nothing touches the deleted screen.
            delete h.screen;
            h.screen = nullptr;
            QTest::qWait(50);
            return;
        }
        // Narrowing rebuilds the layout while the list is still pending; it must end up with
        // exactly one `ServerList`, the one `listArea` returns, and that list must be visible.
        h.fx.root()->resize(400, 720);
        QTRY_VERIFY(!h.screen->isWide());
        QTest::qWait(50);
        const QList<ServerList *> lists = h.screen->findChildren<ServerList *>();
        QCOMPARE(lists.size(), 1);
        QCOMPARE(h.screen->listArea(), lists.first());
        QVERIFY(lists.first()->isVisible());
    }

    void pictures()
    {
        // The widths are 1120 plus the two sides of the wide threshold, 720 and 719.
        const QList<int> widths{1120, 720, 719};
        for (const int width : widths) {
            const QString size = QString::number(width);
            {
                Home h;
                h.start({}, QSize(width, 720));
                saveScreens(h.fx.root(), QSize(width, 720), QStringLiteral("home-%1-empty").arg(size));
            }
            const struct
            {
                const char *name;
                VpnStatus status;
            } states[] = {
                {"idle", VpnStatus::idle()},
                {"connecting", VpnStatus::connecting(QStringLiteral("Germany"))},
                {"connected", VpnStatus::connected(QStringLiteral("Germany"), ScreenFixture().clock->nowMs() - 3725'000,
                                                   5LL << 20, 80LL << 20, 230 * 1024, 1536 * 1024)},
                {"error", VpnStatus::failed(QStringLiteral("Не удалось подключиться: сервер не отвечает"))},
            };
            for (const auto &s : states) {
                Home h;
                h.start({ScreenFixture::several(), ScreenFixture::expiring()}, QSize(width, 720));
                h.publish(s.status);
                saveScreens(h.fx.root(), QSize(width, 720),
                            QStringLiteral("home-%1-%2").arg(size, QLatin1String(s.name)));
            }
        }
    }
};

QTEST_MAIN(TestDashboard)
#include "tst_dashboard.moc"
