/*
 * Tests the server list screen: how a subscription's servers are ordered, the section subtitles,
 * which sections, rows and buttons appear for a given set of subscriptions, the header's buttons
 * and busy state, row clicks, row-model updates made in place, banners that follow the fixture
 * clock, and pull-to-refresh. Most tests build a ScreenFixture and start an AppController from a
 * list of subscriptions. They then change controller state directly and show a ServerList as the
 * navigator's home through Shown, which flushes the list before its sections are read. Signal
 * spies on the row model tell a full reset apart from a dataChanged on single rows. Some tests
 * also save screenshots.
 */
#include "core/i18n/l.h"
#include "core/widgets/busy_circle.h"
#include "core/widgets/notification_host.h"
#include "features/servers/provider_banners.h"
#include "features/servers/section_header.h"
#include "features/servers/section_order.h"
#include "features/servers/server_list.h"
#include "features/servers/server_row_delegate.h"
#include "features/servers/server_row_model.h"
#include "features/servers/server_rows_view.h"
#include "features/servers/subscription_section.h"
#include "features/servers/text_button.h"
#include "features/subscription/presentation/renew_card.h"
#include "features/subscription/presentation/subscription_carousel.h"

#include "screen_fixture.h"
#include "screen_picture.h"
#include "test_http_server.h"
#include "wait_task.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

using namespace kiv;
using kiv::test::run;
using kiv::test::ScreenFixture;
using kiv::test::TestHttpServer;
using kiv::test::TestReply;

namespace {

// Converts a UTF-8 literal, so the non-ASCII expected texts compare equal to the strings the code
// under test produces.
QString S(const char *text)
{
    return QString::fromUtf8(text);
}

// Builds a QStringList from UTF-8 literals; an empty initializer gives an empty list, which some
// data rows use for "no sections" or "no rows".
QStringList SL(std::initializer_list<const char *> texts)
{
    QStringList out;
    for (const char *t : texts)
        out << QString::fromUtf8(t);
    return out;
}

// Builds a trojan server on the loopback address, with the port and name placed in the link. Two
// servers with the same name still differ when their ports differ.
Server named(const QString &name, int port)
{
    return ScreenFixture::server(QStringLiteral("trojan://secret@127.0.0.1:%1#%2").arg(port).arg(name));
}

// Gives each server the port firstPort plus its index. For example, names {"A", "B"} with the
// default 2000 get ports 2000 and 2001. Two calls with the same names and the same firstPort
// therefore produce the same links.
Subscription subOf(const QString &id, const QStringList &names, int firstPort = 2000)
{
    Subscription s(id, QStringLiteral("Sub ") + id, QStringLiteral("https://sub.example.com/") + id);
    for (int i = 0; i < names.size(); ++i)
        s.servers << named(names[i], firstPort + i);
    return s;
}

// Maps the indexes that the ordering function returns back to server names, in that order; each
// index must be within servers.
QStringList namesOf(const QList<Server> &servers, const QList<int> &order)
{
    QStringList out;
    for (int i : order)
        out << servers[i].name();
    return out;
}

// Reads the names in display order from the section's row model, which is what the user sees,
// rather than from the stored subscription.
QStringList rowNames(SubscriptionSection *s)
{
    QStringList out;
    for (const auto &r : s->rowsView()->rowModel()->rows())
        out << r.name;
    return out;
}

// The list on the window's root, as the home screen holds it.
struct Shown
{
    ScreenFixture &f;
    ServerList *list;
    // Makes the list the home page, sizes and shows the root, and waits until it is exposed. The
    // final flush builds the sections before any test reads them.
    explicit Shown(ScreenFixture &fixture, QSize size = QSize(1120, 720)) : f(fixture)
    {
        list = new ServerList(&f.app());
        f.navigator()->setHome(list);
        f.root()->resize(size);
        f.root()->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.root()));
        list->flush();
    }
    // Runs queued events, flushes the list, then runs events again, so that updates posted during
    // the flush are delivered before the test checks anything.
    void settle()
    {
        QCoreApplication::processEvents();
        list->flush();
        QCoreApplication::processEvents();
    }
};

} // namespace

class TestServerList : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Each row sets the primary subscription's sort-type parameter and the global sort-by-ping
    // setting, chooses which subscription's servers to order, and gives the expected names.
    void ordered_data()
    {
        QTest::addColumn<QString>("sortType");
        QTest::addColumn<bool>("sortByPing");
        QTest::addColumn<bool>("drawManual");
        QTest::addColumn<QStringList>("expected");
        // Pings: Bravo 30, alpha none, Charlie 10, delta -1 (failed).
        QTest::newRow("none") << S("") << false << false << SL({"Bravo", "alpha", "Charlie", "delta"});
        // The alphabetical order ignores case: "alpha" comes before "Bravo" even though upper case
        // sorts first by code point.
        QTest::newRow("alphabet by lower case")
            << S("alphabet") << true << false << SL({"alpha", "Bravo", "Charlie", "delta"});
        // The sort type matches in any letter case; "without" keeps the stored order even when the
        // sort-by-ping setting is on.
        QTest::newRow("without beats the setting")
            << S("WiThOuT") << true << false << SL({"Bravo", "alpha", "Charlie", "delta"});
        // Ping order traced from the pings: Charlie 10, then Bravo 30, then alpha with no ping,
        // and delta's failed -1 last. So unmeasured servers come before failed ones.
        QTest::newRow("ping without the setting")
            << S("ping") << false << false << SL({"Charlie", "Bravo", "alpha", "delta"});
        QTest::newRow("setting alone") << S("") << true << false << SL({"Charlie", "Bravo", "alpha", "delta"});
        // An unrecognized sort type falls back to the setting, so this row gives the same ping
        // order as the setting alone.
        QTest::newRow("unknown type, setting on")
            << S("random") << true << false << SL({"Charlie", "Bravo", "alpha", "delta"});
        // The manual bucket is ordered by the primary subscription's sort type, not by its own
        // value.
        QTest::newRow("manual bucket follows the primary")
            << S("alphabet") << false << true << SL({"alpha", "Bravo", "Charlie", "delta"});
    }
    // Both subscriptions hold the same four names. The manual one uses ports 3000 and up, so its
    // servers are distinct from the primary's.
    void ordered()
    {
        QFETCH(QString, sortType);
        QFETCH(bool, sortByPing);
        QFETCH(bool, drawManual);
        QFETCH(QStringList, expected);
        ScreenFixture f;
        Subscription primary = subOf(QStringLiteral("p"), SL({"Bravo", "alpha", "Charlie", "delta"}));
        if (!sortType.isEmpty())
            primary.params.set(QStringLiteral("subscriptions-sort-type"), sortType);
        Subscription manual = subOf(Subscription::manualId, SL({"Bravo", "alpha", "Charlie", "delta"}), 3000);
        manual.manual = true;
        // The bucket's own value must not count.
        manual.params.set(QStringLiteral("subscriptions-sort-type"), QStringLiteral("without"));
        // The test relies on start keeping the given order: subscriptions[0] is the manual bucket
        // and subscriptions[1] is the primary.
        AppController &app = f.start({manual, primary});
        app.settings.sortByPing = sortByPing;
        const Subscription &drawn = drawManual ? app.subscriptions[0] : app.subscriptions[1];
        // -2 marks a server that gets no ping entry at all; the other values go into the
        // controller's ping map under the drawn subscription's server ids.
        const QList<qint64> pings{30, -2, 10, -1};
        for (int i = 0; i < 4; ++i) {
            if (pings[i] != -2)
                app.pings.insert(drawn.servers[i].id(), pings[i]);
        }
        const QList<Server> before = drawn.servers;
        // orderedServers returns indexes into the list it was given, not a reordered copy.
        QCOMPARE(namesOf(drawn.servers, orderedServers(app, drawn.servers)), expected);
        // Ordering must leave the stored server list exactly as it was.
        QCOMPARE(namesOf(drawn.servers, {0, 1, 2, 3}), namesOf(before, {0, 1, 2, 3}));
    }

    // The hour counts cover the word agreement being tested: 1, 21 and 101 take the singular word,
    // while 11, 14 and 111 take the other one.
    void subtitle_data()
    {
        QTest::addColumn<qint64>("settingHours");
        QTest::addColumn<qint64>("ownHours");
        QTest::addColumn<QString>("expected");
        QTest::newRow("1") << qint64(1) << qint64(0) << L::trf("каждый {0}", {L::plural(1, PluralWord::hour)});
        QTest::newRow("21") << qint64(21) << qint64(0) << L::trf("каждый {0}", {L::plural(21, PluralWord::hour)});
        QTest::newRow("101") << qint64(101) << qint64(0) << L::trf("каждый {0}", {L::plural(101, PluralWord::hour)});
        QTest::newRow("11") << qint64(11) << qint64(0) << L::trf("каждые {0}", {L::plural(11, PluralWord::hour)});
        QTest::newRow("14") << qint64(14) << qint64(0) << L::trf("каждые {0}", {L::plural(14, PluralWord::hour)});
        QTest::newRow("111") << qint64(111) << qint64(0) << L::trf("каждые {0}", {L::plural(111, PluralWord::hour)});
        // With the global setting at 0, the subscription's own update interval is used.
        QTest::newRow("own hours") << qint64(0) << qint64(21)
                                   << L::trf("каждый {0}", {L::plural(21, PluralWord::hour)});
        // With both at 0, the subtitle falls back to 12 hours.
        QTest::newRow("default 12") << qint64(0) << qint64(0)
                                    << L::trf("каждые {0}", {L::plural(12, PluralWord::hour)});
    }
    void subtitle()
    {
        QFETCH(qint64, settingHours);
        QFETCH(qint64, ownHours);
        QFETCH(QString, expected);
        ScreenFixture f;
        AppController &app = f.start();
        app.settings.updateHours = settingHours;
        Subscription s = subOf(QStringLiteral("s"), SL({"A"}));
        // A zero ownHours leaves the subscription's own interval untouched.
        if (ownHours)
            s.updateHours = ownHours;
        QCOMPARE(sectionSubtitle(app, s, true), expected);
        // Once an update time exists, it becomes a local "day.month hours:minutes" prefix with a
        // middle dot: 4 March at 05:06 gives "04.03 05:06 · ".
        s.updatedAt = QDateTime(QDate(2026, 3, 4), QTime(5, 6), Qt::LocalTime);
        QCOMPARE(sectionSubtitle(app, s, true), QStringLiteral("04.03 05:06 · ") + expected);
    }

    void manualSubtitle()
    {
        ScreenFixture f;
        AppController &app = f.start();
        const Subscription m = ScreenFixture::manual();
        // The third argument chooses between the server count (the fixture's manual bucket holds
        // two servers) and the fixed added-by-hand label.
        QCOMPARE(sectionSubtitle(app, m, true), L::plural(2, PluralWord::server));
        QCOMPARE(sectionSubtitle(app, m, false), L::tr("Добавлены вручную"));
    }

    // Each section is written as "id:under" or "id:plain", with ":collapsed" appended when the
    // section is folded. rows and allButton describe the first section only.
    void composition_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<bool>("carousel");
        QTest::addColumn<QStringList>("sections");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<bool>("allButton");
        QTest::newRow("one subscription") << S("one") << false << SL({"a:plain"}) << SL({"A1", "A2"}) << false;
        // A second subscription brings the carousel. Only the active remote subscription is drawn,
        // under it, and the manual bucket gets no section of its own.
        QTest::newRow("one plus manual") << S("one+manual") << true << SL({"a:under"}) << SL({"A1", "A2"}) << false;
        QTest::newRow("only manual") << S("manual") << false << SL({"manual:plain"}) << SL({"Office SOCKS", "Home"})
                                     << false;
        QTest::newRow("collapsed") << S("collapsed") << false << SL({"a:plain:collapsed"}) << SL({}) << false;
        // The selected server belongs to "a" while "lite" is active. The lite section then shows
        // only its "Auto" row plus the button for all servers.
        QTest::newRow("lite of three, picked elsewhere")
            << S("lite3") << true << SL({"lite:under"}) << SL({"Auto"}) << true;
        QTest::newRow("lite expanded") << S("lite3+expanded") << true << SL({"lite:under"})
                                       << SL({"Auto", "Europe", "Asia"}) << false;
        // A lite subscription alone gets no carousel, and a single server needs no all-servers
        // button.
        QTest::newRow("lite of one") << S("lite1") << false << SL({"lite:plain"}) << SL({"Auto"}) << false;
        QTest::newRow("none") << S("none") << false << SL({}) << SL({}) << false;
    }
    // The setup string is matched piece by piece, so "one+manual" adds both "a" and the manual
    // bucket, and "lite3+expanded" gets the lite3 setup plus an expand.
    void composition()
    {
        QFETCH(QString, setup);
        QFETCH(bool, carousel);
        QFETCH(QStringList, sections);
        QFETCH(QStringList, rows);
        QFETCH(bool, allButton);
        ScreenFixture f;
        const Subscription a = subOf(QStringLiteral("a"), SL({"A1", "A2"}));
        QList<Subscription> subs;
        std::optional<QString> selected;
        if (setup.startsWith(QLatin1String("one")) || setup == QLatin1String("collapsed"))
            subs << a;
        if (setup.contains(QLatin1String("manual")))
            subs << ScreenFixture::manual();
        if (setup.startsWith(QLatin1String("lite3"))) {
            // lite comes first and "a" second. The pick goes to a server of "a", so no server of
            // lite is selected.
            subs << ScreenFixture::lite(3, QStringLiteral("lite")) << a;
            selected = a.servers[1].id();
        }
        if (setup == QLatin1String("lite1"))
            subs << ScreenFixture::lite(1, QStringLiteral("lite"));
        AppController &app = f.start(subs, selected);
        if (setup.startsWith(QLatin1String("lite3")))
            app.setActiveSub(QStringLiteral("lite"));
        if (setup == QLatin1String("collapsed"))
            app.toggleCollapsed(QStringLiteral("a"));
        if (setup.endsWith(QLatin1String("+expanded")))
            app.expandLite(QStringLiteral("lite"));
        Shown shown(f);
        shown.settle();
        // The carousel appears only in the rows marked for it, while the cards of remote
        // subscriptions exist in every case.
        QCOMPARE(shown.list->carousel() != nullptr, carousel);
        QVERIFY(shown.list->remoteCards());
        QStringList got;
        for (SubscriptionSection *s : shown.list->sections()) {
            // Builds the descriptor used by composition_data for this section.
            QString d =
                s->subscriptionId() + (s->underCarousel() ? QStringLiteral(":under") : QStringLiteral(":plain"));
            if (!s->isExpanded())
                d += QStringLiteral(":collapsed");
            got << d;
            // The renewal card stays while collapsed; the manual bucket has none.
            QCOMPARE(s->renewCard() != nullptr, s->subscriptionId() != Subscription::manualId);
            // The collapse control is hidden for a section drawn under the carousel and shown
            // otherwise.
            QCOMPARE(s->header()->findChild<QWidget *>(QStringLiteral("collapse"))->isVisibleTo(s),
                     !s->underCarousel());
        }
        QCOMPARE(got, sections);
        if (sections.isEmpty())
            return;
        SubscriptionSection *s = shown.list->sections().first();
        // A collapsed section hides its rows view entirely rather than showing an empty one.
        QCOMPARE(s->rowsView()->isVisibleTo(shown.list), !rows.isEmpty());
        if (!rows.isEmpty())
            QCOMPARE(rowNames(s), rows);
        QCOMPARE(s->allServersButton()->isVisibleTo(shown.list), allButton);
    }

    // Both subscriptions use ports from 2000, so "Shared" has the same link in each. A selection
    // recorded under "first" must not mark the copy in "second".
    void sameServerInTwoSubscriptions()
    {
        ScreenFixture f;
        Subscription first = subOf(QStringLiteral("first"), SL({"Shared", "Own"}));
        Subscription second = subOf(QStringLiteral("second"), SL({"Shared"}));
        AppController &app = f.start({first, second});
        run(app.select(app.subscriptions[0].servers[0], QStringLiteral("first")));
        app.setActiveSub(QStringLiteral("second"));
        Shown shown(f);
        shown.settle();
        // Only the active subscription gets a section, even though two remote subscriptions exist.
        QCOMPARE(shown.list->sections().size(), 1);
        SubscriptionSection *s = shown.list->sections().first();
        QCOMPARE(s->subscriptionId(), QStringLiteral("second"));
        for (const auto &r : s->rowsView()->rowModel()->rows())
            QVERIFY(!r.selected);
        app.setActiveSub(QStringLiteral("first"));
        shown.settle();
        // Switching back to the subscription the selection was made under marks the row selected
        // again.
        QVERIFY(shown.list->sections().first()->rowsView()->rowModel()->rows().first().selected);
    }

    // The header keeps its refresh button while its section is collapsed. It swaps the refresh and
    // ping controls for two visible busy circles once both flags are set and changed is emitted.
    void headerBusyFlags()
    {
        ScreenFixture f;
        AppController &app = f.start({ScreenFixture::several(), ScreenFixture::manual()});
        app.toggleCollapsed(QStringLiteral("x"));
        Shown shown(f);
        SectionHeader *h = shown.list->sections().first()->header();
        QVERIFY(h->findChild<QWidget *>(QStringLiteral("refresh"))->isVisibleTo(h));
        app.refreshing = true;
        app.pinging = true;
        // Setting the flags directly notifies no one, so the signal is emitted by hand.
        Q_EMIT app.changed();
        shown.settle();
        QVERIFY(!h->findChild<QWidget *>(QStringLiteral("refresh"))->isVisibleTo(h));
        QVERIFY(!h->findChild<QWidget *>(QStringLiteral("ping"))->isVisibleTo(h));
        QCOMPARE(h->findChildren<BusyCircle *>().size(), 2);
        int busy = 0;
        for (BusyCircle *b : h->findChildren<BusyCircle *>())
            busy += b->isVisibleTo(h) ? 1 : 0;
        QCOMPARE(busy, 2);
        QCOMPARE(h->title(), L::tr("Выбор сервера"));
        kiv::test::saveScreens(f.root(), QSize(1120, 720), QStringLiteral("server-list-busy"));
        // The flags are set back before the fixture is torn down.
        app.refreshing = false;
        app.pinging = false;
    }

    // A local HTTP server stands in for the subscription source and returns a single trojan line
    // named "Fresh", so a refresh replaces the "Old" server.
    void headerClicks()
    {
        ScreenFixture f;
        TestHttpServer http;
        QVERIFY(http.start());
        http.route("/s", {TestReply{200, {}, "trojan://secret@fresh.example:443#Fresh\n"}});
        Subscription s(QStringLiteral("a"), QStringLiteral("Mine"), http.url(QStringLiteral("/s")));
        s.servers << named(QStringLiteral("Old"), 2001);
        AppController &app = f.start({s});
        int profiles = 0;
        // Swaps the profile opener for a counter that returns a task which is already finished;
        // the empty opener set afterwards clears the swap for later tests.
        SectionHeader::setProfileOpener([&profiles](QWidget *, AppController *) -> QCoro::Task<> {
            ++profiles;
            return []() -> QCoro::Task<> { co_return; }();
        });
        Shown shown(f);
        SectionHeader *h = shown.list->sections().first()->header();

        QTest::mouseClick(h->findChild<QWidget *>(QStringLiteral("profile")), Qt::LeftButton);
        QCOMPARE(profiles, 1);
        SectionHeader::setProfileOpener({});

        QTest::mouseClick(h->findChild<QWidget *>(QStringLiteral("refresh")), Qt::LeftButton);
        // The refresh runs asynchronously over HTTP, so the name is polled rather than compared
        // once.
        QTRY_COMPARE(app.subscriptions.first().servers.first().name(), QStringLiteral("Fresh"));

        QTest::mouseClick(h->findChild<QWidget *>(QStringLiteral("ping")), Qt::LeftButton);
        QTRY_VERIFY(app.lastPingAt.has_value());

        QTest::mouseClick(h->findChild<QWidget *>(QStringLiteral("collapse")), Qt::LeftButton);
        // The collapsed set changes at once on click, but the section only folds after the list
        // flushes.
        QVERIFY(app.collapsed.contains(QStringLiteral("a")));
        shown.settle();
        QVERIFY(!shown.list->sections().first()->isExpanded());
    }

    void rowTapSelects()
    {
        ScreenFixture f;
        AppController &app = f.start({subOf(QStringLiteral("a"), SL({"One", "Two", "Three"}))});
        Shown shown(f);
        ServerRowsView *v = shown.list->sections().first()->rowsView();
        // Clicks the centre of the second row's visual rectangle in viewport coordinates.
        const QRect second = v->visualRect(v->rowModel()->index(1));
        QTest::mouseClick(v->viewport(), Qt::LeftButton, {}, second.center());
        // The controller's selection changes synchronously with the click; the row model only
        // reflects it after settle.
        QCOMPARE(app.selectedId, std::optional<QString>(app.subscriptions[0].servers[1].id()));
        shown.settle();
        QVERIFY(v->rowModel()->rows()[1].selected);
    }

    // Forty rows in a window 400 pixels high make the list scroll, so it can be checked that a
    // ping result neither resets the model nor moves the scroll position.
    void pingUpdatesOneRowInPlace()
    {
        ScreenFixture f;
        QStringList names;
        for (int i = 0; i < 40; ++i)
            names << QStringLiteral("S%1").arg(i);
        AppController &app = f.start({subOf(QStringLiteral("a"), names)});
        Shown shown(f, QSize(1120, 400));
        ServerRowsView *v = shown.list->sections().first()->rowsView();
        QScrollBar *bar = shown.list->scrollArea()->verticalScrollBar();
        bar->setValue(500);
        QSignalSpy resets(v->rowModel(), &QAbstractItemModel::modelReset);
        QSignalSpy changes(v->rowModel(), &QAbstractItemModel::dataChanged);
        // The expected result for server 7 is -1, the no-answer value, and it must reach only row
        // 7 through dataChanged.
        run(app.pingOne(app.subscriptions[0].servers[7]));
        shown.settle();
        QCOMPARE(resets.size(), 0);
        QVERIFY(!changes.isEmpty());
        for (const auto &c : changes) {
            QCOMPARE(c[0].toModelIndex().row(), 7);
            QCOMPARE(c[1].toModelIndex().row(), 7);
        }
        QCOMPARE(v->rowModel()->rows()[7].ping, std::optional<qint64>(-1));
        QCOMPARE(bar->value(), 500);
    }

    // touched lists every row that some dataChanged range covered. reset tells whether a full
    // model reset is expected instead.
    void rowsChangeInPlace_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("sortType");
        QTest::addColumn<int>("server");
        QTest::addColumn<bool>("reset");
        QTest::addColumn<QList<int>>("touched");
        QTest::addColumn<int>("checkRow");
        QTest::addColumn<QString>("checkName");
        QTest::newRow("nothing changed") << S("nothing") << S("") << 0 << false << QList<int>{} << 0 << S("S0");
        QTest::newRow("latency result") << S("latency") << S("") << 7 << false << QList<int>{7} << 7 << S("S7");
        QTest::newRow("check starts") << S("check") << S("") << 4 << false << QList<int>{4} << 4 << S("S4");
        // The start selection is server 1, so moving the pick to server 9 redraws both the old row
        // and the new one.
        QTest::newRow("pick moves") << S("pick") << S("") << 9 << false << QList<int>{1, 9} << 9 << S("S9");
        QTest::newRow("rename keeps the id")
            << S("rename") << S("") << 5 << false << QList<int>{5} << 5 << S("A renamed");
        // Under alphabetical order, "A renamed" moves from row 5 to row 0 ahead of every "S…"
        // name. That change goes through a reset, with no dataChanged ranges.
        QTest::newRow("rename reorders by name")
            << S("rename") << S("alphabet") << 5 << true << QList<int>{} << 0 << S("A renamed");
        // Under alphabetical order "S0" stays first, so the ping lands on row 0 in place.
        QTest::newRow("latency result by name")
            << S("latency") << S("alphabet") << 0 << false << QList<int>{0} << 0 << S("S0");
    }
    // Only the rows whose server or state changed are redrawn, and the rows
    // then read as a list built from scratch would.
    void rowsChangeInPlace()
    {
        QFETCH(QString, change);
        QFETCH(QString, sortType);
        QFETCH(int, server);
        QFETCH(bool, reset);
        QFETCH(QList<int>, touched);
        QFETCH(int, checkRow);
        QFETCH(QString, checkName);
        ScreenFixture f;
        QStringList names;
        for (int i = 0; i < 40; ++i)
            names << QStringLiteral("S%1").arg(i);
        Subscription sub = subOf(QStringLiteral("a"), names);
        if (!sortType.isEmpty())
            sub.params.set(QStringLiteral("subscriptions-sort-type"), sortType);
        // Starts with server 1 selected; the "pick" row relies on this.
        AppController &app = f.start({sub}, sub.servers[1].id());
        Shown shown(f);
        shown.settle();
        ServerRowModel *m = shown.list->sections().first()->rowsView()->rowModel();
        // Every row's texts are derived, and kept, before the change.
        QCOMPARE(m->rows().size(), 40);
        QSignalSpy resets(m, &QAbstractItemModel::modelReset);
        QSignalSpy changes(m, &QAbstractItemModel::dataChanged);
        const Server s = app.subscriptions[0].servers[server];
        if (change == QLatin1String("latency")) {
            app.pings.insert(s.id(), 42);
            Q_EMIT app.changed();
        } else if (change == QLatin1String("check")) {
            app.pingingIds.insert(s.id());
            Q_EMIT app.changed();
        } else if (change == QLatin1String("pick")) {
            run(app.select(s, QStringLiteral("a")));
            // The pick also checks the picked server.
            QTRY_VERIFY(app.pingingIds.isEmpty());
        } else if (change == QLatin1String("rename")) {
            // Saves the same outbound under a new name, so the id is kept and the row can be
            // updated in place when the order allows.
            run(app.saveServerEdit(QStringLiteral("a"), s, s.outbound(), QStringLiteral("A renamed")));
        } else {
            Q_EMIT app.changed();
        }
        shown.settle();
        QCOMPARE(resets.size() > 0, reset);
        QList<int> got;
        // Expands each range from its first row to its last row and then removes duplicates, since
        // one row may be reported more than once.
        for (const auto &c : changes) {
            for (int r = c[0].toModelIndex().row(); r <= c[1].toModelIndex().row(); ++r)
                got << r;
        }
        std::sort(got.begin(), got.end());
        got.erase(std::unique(got.begin(), got.end()), got.end());
        QCOMPARE(got, touched);
        QCOMPARE(m->row(checkRow).name, checkName);
        // A list built from scratch on the same controller gives the reference rows that the
        // updated model must equal.
        ServerList fresh(&app);
        QVERIFY(m->rows() == fresh.sections().first()->rowsView()->rowModel()->rows());
        // Clears the in-progress marks that the "check" row adds directly.
        app.pingingIds.clear();
    }

    // The banners' time part follows the controller's clock in a program
    // left running: the three-day mark brings "sub-expire", the expiry the
    // danger colour of the term.
    void bannersFollowTheClock_data()
    {
        QTest::addColumn<qint64>("expireIn");
        QTest::addColumn<QString>("textBefore");
        QTest::addColumn<QString>("textAfter");
        QTest::addColumn<bool>("expiredAfter");
        // The expiry is three days and 10 seconds ahead. After the test's 11 seconds it is 1
        // second inside three days, so the banner switches from the "sub-info-text" value to the
        // "sub-expire" one.
        QTest::newRow("across the three-day mark") << qint64(3 * 86'400 + 10) << S("Новости") << S("Продлите") << false;
        // Ten seconds to expiry is already inside three days, so the "sub-expire" text shows both
        // times; after 11 seconds the term has passed.
        QTest::newRow("across the expiry") << qint64(10) << S("Продлите") << S("Продлите") << true;
    }
    void bannersFollowTheClock()
    {
        QFETCH(qint64, expireIn);
        QFETCH(QString, textBefore);
        QFETCH(QString, textAfter);
        QFETCH(bool, expiredAfter);
        ScreenFixture f;
        Subscription s = subOf(QStringLiteral("a"), {QStringLiteral("Alpha")});
        s.params.set(QStringLiteral("sub-info-text"), S("Новости"));
        s.params.set(QStringLiteral("sub-expire"), S("Продлите"));
        // The last argument is an expiry in seconds taken from the fixture clock, so expireIn
        // counts from the test's own "now".
        s.userInfo = UserInfo(1, 2, 100, f.clock->nowMs() / 1000 + expireIn);
        f.start({s});
        Shown shown(f);
        SubscriptionSection *section = shown.list->sections().first();
        // Both lookups search the banners again at each check, so a banner replaced after the
        // clock moves is still found.
        const auto banner = [&]() -> ProviderBanner * {
            for (QWidget *w : section->banners())
                if (auto *found = qobject_cast<ProviderBanner *>(w))
                    return found;
            return nullptr;
        };
        const auto bar = [&]() -> InfoBar * {
            for (QWidget *w : section->banners())
                if (auto *found = qobject_cast<InfoBar *>(w))
                    return found;
            return nullptr;
        };
        QVERIFY(banner());
        QCOMPARE(*banner()->text(), textBefore);
        QVERIFY(!bar()->termExpired());
        // Nothing changes before the mark.
        f.clock->advance(9'000);
        // The controller's own sleepers resume before the clock moves again.
        shown.settle();
        QCOMPARE(*banner()->text(), textBefore);
        QVERIFY(!bar()->termExpired());
        // Two more seconds puts the clock 11 seconds ahead, one second past the mark.
        f.clock->advance(2'000);
        shown.settle();
        QCOMPARE(*banner()->text(), textAfter);
        QCOMPARE(bar()->termExpired(), expiredAfter);
    }

    // The manual bucket's title is stored in the language of the day it was
    // made and shown in today's; what is stored stays as it is.
    void manualBucketTitleInTodaysLanguage()
    {
        ScreenFixture f;
        Subscription manual = ScreenFixture::manual();
        manual.title = QStringLiteral("Added manually");
        AppController &app = f.start({manual});
        Shown shown(f);
        QCOMPARE(shown.list->sections().first()->header()->title(), S("Добавлено вручную"));
        QCOMPARE(app.subscriptions.first().title, QStringLiteral("Added manually"));
    }

    void pullRefreshesOnce()
    {
        ScreenFixture f;
        TestHttpServer http;
        QVERIFY(http.start());
        // The 400 ms reply keeps the refresh running long enough for its indicator and layout to
        // be checked.
        TestReply slow{200, {}, "trojan://secret@fresh.example:443#Fresh\n"};
        slow.delayMs = 400;
        http.route("/s", {slow});
        Subscription s(QStringLiteral("a"), QStringLiteral("Mine"), http.url(QStringLiteral("/s")));
        s.servers << named(QStringLiteral("Old"), 2001);
        AppController &app = f.start({s});
        Shown shown(f);
        QWidget *vp = shown.list->scrollArea()->viewport();
        const auto picked = app.selectedId;
        // A short content is pulled all the same.
        const QPoint from(500, 300);
        // Drags down 120 pixels in 10-pixel steps; the indicator shows during the drag, before the
        // release.
        QTest::mousePress(vp, Qt::LeftButton, {}, from);
        for (int dy = 10; dy <= 120; dy += 10)
            QTest::mouseMove(vp, from + QPoint(0, dy));
        QVERIFY(shown.list->refreshIndicator()->isVisible());
        QTest::mouseRelease(vp, Qt::LeftButton, {}, from + QPoint(0, 120));
        QVERIFY(shown.list->isRefreshing());
        QVERIFY(shown.list->refreshIndicator()->isVisible());
        // While the refresh runs, the indicator rests 40 pixels from the list's top.
        QCOMPARE(shown.list->refreshIndicator()->y(), 40);
        // Drawn above the content, which moves down under it, not over a card.
        {
            QWidget *first = shown.list->sections().first();
            QTRY_VERIFY(first->mapTo(shown.list, QPoint(0, 0)).y() >
                        shown.list->refreshIndicator()->geometry().bottom());
        }
        // The release was no tap on a row.
        QCOMPARE(app.selectedId, picked);
        // After the reply arrives, the indicator hides and the extra space made by the pull
        // shrinks back to 0. Only one request is made for one pull.
        QTRY_VERIFY(!shown.list->isRefreshing());
        QVERIFY(!shown.list->refreshIndicator()->isVisible());
        QCOMPARE(shown.list->pullRoom(), 0);
        QCOMPARE(int(http.requests().size()), 1);

        // A short drag does nothing.
        QTest::mousePress(vp, Qt::LeftButton, {}, from);
        // A 20-pixel drag stays short of the threshold, so the request count stays at 1.
        QTest::mouseMove(vp, from + QPoint(0, 20));
        QTest::mouseRelease(vp, Qt::LeftButton, {}, from + QPoint(0, 20));
        QVERIFY(!shown.list->isRefreshing());
        QCOMPARE(int(http.requests().size()), 1);
    }

    void screens()
    {
        ScreenFixture f;
        Subscription big = ScreenFixture::several();
        // Thirty extra vless servers, each with its own host, make the list long. The expected 36
        // rows means several() contributes 6.
        for (int i = 0; i < 30; ++i)
            big.servers << ScreenFixture::server(
                QStringLiteral(
                    "vless://0b5e2c9a-6f5d-4c1e-9a8b-1c2d3e4f5a6b@n%1.example.com:443?security=reality&type=grpc"
                    "#%F0%9F%87%AA%F0%9F%87%BA%20Europe%20%1")
                    .arg(i));
        AppController &app = f.start({big}, big.servers[1].id());
        // Together these give one row of each state for the screenshot: selected, measured, failed
        // and being checked.
        app.pings.insert(big.servers[0].id(), 48);
        app.pings.insert(big.servers[2].id(), -1);
        app.pingingIds.insert(big.servers[3].id());
        Shown shown(f);
        Q_EMIT app.changed();
        shown.settle();
        QCOMPARE(shown.list->sections().first()->rowsView()->rowModel()->rowCount(), 36);
        kiv::test::saveScreens(f.root(), QSize(1120, 720), QStringLiteral("server-list"));
        // Clears the in-progress marks before teardown.
        app.pingingIds.clear();
    }

    void screensLiteAndManual()
    {
        ScreenFixture f;
        // Captures the lite section first, then makes the manual bucket active and captures it
        // again.
        AppController &app = f.start({ScreenFixture::lite(4, QStringLiteral("lite")), ScreenFixture::manual()});
        app.setActiveSub(QStringLiteral("lite"));
        Shown shown(f);
        shown.settle();
        kiv::test::saveScreens(f.root(), QSize(1120, 720), QStringLiteral("server-list-lite"));
        app.setActiveSub(Subscription::manualId);
        shown.settle();
        kiv::test::saveScreens(f.root(), QSize(1120, 720), QStringLiteral("server-list-manual"));
    }
};

// Creates the application and runs every private slot as a test; the moc include is needed because
// the Q_OBJECT class is declared in this file.
QTEST_MAIN(TestServerList)
#include "tst_server_list.moc"
