/*
 * Checks the subscription profile page in Russian: first the static helpers that decide whether a
 * subscription is active and which label=value lines and relative ages it shows, then the page
 * itself built over a ScreenFixture. Widget tests either construct ProfileScreen directly on the
 * fixture's app or push it through the navigator with openIn. They then find rows by object name
 * and drive them with QTest clicks and keys. Outcomes are read back from the app state the fixture
 * exposes (subscriptions, notifications, running updates), from the system clipboard and from
 * storage. A test that swaps the shared ProtectedStore puts the fixture's vault back before
 * storage is read.
 */
#include "core/i18n/l.h"
#include "core/storage/key_source.h"
#include "core/storage/protected_store.h"
#include "core/widgets/app_dialog.h"
#include "core/widgets/busy_circle.h"
#include "core/widgets/formatters.h"
#include "core/widgets/notification_host.h"
#include "core/widgets/round_icon_button.h"
#include "core/widgets/setting_row.h"
#include "core/widgets/text_block.h"
#include "features/subscription/presentation/profile_screen.h"
#include "storage/storage.h"

#include "screen_fixture.h"
#include "screen_picture.h"
#include "wait_task.h"

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QClipboard>
#include <QCryptographicHash>
#include <QFile>
#include <QGuiApplication>
#include <QPointer>
#include <QTest>

Q_DECLARE_METATYPE(kiv::Subscription)
Q_DECLARE_METATYPE(kiv::Brightness)

using namespace kiv;
using namespace kiv::test;

namespace {

QString text(const char *t)
{
    return QString::fromUtf8(t);
}
QString text(const QString &t)
{
    return t;
}
// Builds a QStringList from any mix of C strings and QStrings; the const char* overload decodes
// UTF-8 so the Cyrillic literals compare equal to the page's texts.
template <typename... Texts> QStringList strings(const Texts &...texts)
{
    return QStringList{text(texts)...};
}

// Units for the figures fed to UserInfo: seconds in a day for expiry times and binary mebi- and
// gibibytes for traffic, so 2 * kMiB + 3 * kMiB shows as 5.0 МБ.
constexpr qint64 kDaySec = 86'400;
constexpr qint64 kMiB = 1LL << 20;
constexpr qint64 kGiB = 1LL << 30;

// Reads a fresh FakeClock on each call; expectations built in a _data function and checked later
// depend on these readings agreeing.
qint64 nowMs()
{
    return FakeClock().nowMs();
}

// One subscription with a single trojan server; its URL ends in the id, so tests that use several
// bare subscriptions get distinct ids and addresses.
Subscription bare(const QString &id = QStringLiteral("1700000000077"))
{
    Subscription s(id, QStringLiteral("Nebula VPN"), QStringLiteral("https://sub.example.com/s/") + id);
    s.servers = {ScreenFixture::server(QStringLiteral("trojan://secret@de1.example.com:443#Germany"))};
    return s;
}

// Collects the page's profileCard widgets, counting a card if it is visible relative to the screen
// or merely not hidden, so the cards of a page that was never shown still count.
QList<QWidget *> cards(QWidget *screen)
{
    QList<QWidget *> out;
    for (QWidget *w : screen->findChildren<QWidget *>(QStringLiteral("profileCard")))
        if (w->isVisibleTo(screen) || !w->isHidden())
            out.append(w);
    return out;
}

// Pushes the profile in the fixture's window and hands back the page.
ProfileScreen *openIn(ScreenFixture &fx)
{
    fx.root()->resize(1120, 720);
    fx.root()->show();
    // Launches the profile route without awaiting it; the event pass afterwards lets it push its
    // page, and the cast yields null if the top page is anything else.
    fireAndForget(openProfile(fx.navigator(), &fx.app()), "profile");
    QCoreApplication::processEvents();
    return qobject_cast<ProfileScreen *>(fx.navigator()->topPage());
}

template <typename W> W *waitFor(QWidget *root)
{
    // Polls for up to 2 s for the first descendant of type W; the wait's own result is dropped
    // because found already tells success, and found stays null on timeout.
    W *found = nullptr;
    (void)QTest::qWaitFor([&] { return (found = root->findChild<W *>()) != nullptr; }, 2000);
    return found;
}

} // namespace

class TestProfileScreen : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Every expected label, message and button text below is Russian, so the language is fixed
    // before any row runs.
    void initTestCase() { L::setLanguage(QStringLiteral("ru")); }

    void stateAndLines_data()
    {
        QTest::addColumn<Subscription>("sub");
        QTest::addColumn<bool>("active");
        QTest::addColumn<QStringList>("lines");
        // Expiry times are seconds since the epoch, hence the division.
        const qint64 now = nowMs() / 1000;
        Subscription s = bare();
        // All zeros means no quota and no expiry: unlimited traffic, an endless term and the
        // server count, with no used line.
        s.userInfo = UserInfo(0, 0, 0, 0);
        QTest::newRow("unlimited, nothing used")
            << s << true << strings("Трафик=Безлимит", "Действует=Бессрочно", "Серверов=1");
        // Upload and download add up, so 2 MiB + 3 MiB gives the 5.0 МБ used line, while the zero
        // total still reads as unlimited.
        s.userInfo = UserInfo(2 * kMiB, 3 * kMiB, 0, 0);
        QTest::newRow("unlimited, 5 MB used")
            << s << true << strings("Трафик=Безлимит", "Использовано=5.0 МБ", "Действует=Бессрочно", "Серверов=1");
        // 1 GiB + 1 GiB used against a 2 GiB total spends the quota, so the subscription is
        // inactive although it expires in 30 days.
        s.userInfo = UserInfo(kGiB, kGiB, 2 * kGiB, now + 30 * kDaySec);
        const QString until = QStringLiteral("Действует=до ") + formatDate(*s.userInfo.expireDate());
        QTest::newRow("used equals total, not expired")
            << s << false << strings("Трафик=2.0 ГБ из 2.0 ГБ", until, "Серверов=1");
        // Only 1 GiB of 10 is used, yet the expiry passed a minute ago, which alone makes the
        // subscription inactive.
        s.userInfo = UserInfo(0, kGiB, 10 * kGiB, now - 60);
        QTest::newRow("expired") << s << false
                                 << strings("Трафик=1.0 ГБ из 10.0 ГБ",
                                            QStringLiteral("Действует=до ") + formatDate(*s.userInfo.expireDate()),
                                            "Серверов=1");
        // Expiry 0 means no end date; an update time five minutes back adds an updated line after
        // the server count.
        s.userInfo = UserInfo(0, kGiB, 10 * kGiB, 0);
        s.updatedAt = QDateTime::fromMSecsSinceEpoch(nowMs() - 5 * 60'000);
        QTest::newRow("expiry 0, updated")
            << s << true
            << strings("Трафик=1.0 ГБ из 10.0 ГБ", "Действует=Бессрочно", "Серверов=1", "Обновлена=5 минут назад");
    }
    void stateAndLines()
    {
        QFETCH(Subscription, sub);
        QFETCH(bool, active);
        QFETCH(QStringList, lines);
        QCOMPARE(ProfileScreen::isActive(sub, nowMs()), active);
        QStringList got;
        // Each pair is flattened to label=value, so one list comparison checks both the texts and
        // their order.
        for (const auto &[label, value] : ProfileScreen::lines(sub, nowMs()))
            got << label + QLatin1Char('=') + value;
        QCOMPARE(got, lines);
    }

    void ago_data()
    {
        QTest::addColumn<qint64>("minutes");
        QTest::addColumn<QString>("text");
        // At 1440 minutes the text switches from a relative age to the formatted local date of
        // that moment.
        const QDateTime day = QDateTime::fromMSecsSinceEpoch(nowMs() - 1440 * 60'000);
        QTest::newRow("future") << qint64(-5) << "только что";
        QTest::newRow("30 seconds") << qint64(0) << "только что";
        QTest::newRow("59") << qint64(59) << "59 минут назад";
        QTest::newRow("60") << qint64(60) << "1 час назад";
        QTest::newRow("1439") << qint64(1439) << "23 часа назад";
        QTest::newRow("1440") << qint64(1440) << formatDate(day.toLocalTime());
    }
    void ago()
    {
        QFETCH(qint64, minutes);
        QFETCH(QString, text);
        // Zero minutes is moved 30 seconds into the past, so that row checks that less than a
        // minute still reads as just now, like the future time of the first row.
        const qint64 extra = minutes == 0 ? 30'000 : 0;
        QCOMPARE(ProfileScreen::ago(QDateTime::fromMSecsSinceEpoch(nowMs() - minutes * 60'000 - extra), nowMs()), text);
    }

    void onlyTheManualBucket()
    {
        ScreenFixture fx;
        // Only the manual bucket exists, which the page does not show as a subscription: the empty
        // text appears and no card is built.
        fx.start({ScreenFixture::manual()});
        ProfileScreen screen(&fx.app());
        auto *empty = screen.findChild<TextBlock *>(QStringLiteral("profileEmpty"));
        QVERIFY(empty);
        QCOMPARE(empty->text(), QStringLiteral("Подписок пока нет"));
        QVERIFY(cards(&screen).isEmpty());
    }

    void rowsFollowTheSubscription_data()
    {
        QTest::addColumn<bool>("hidden");
        QTest::addColumn<bool>("admin");
        QTest::addColumn<bool>("links");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QString>("address");
        // Without web and support links their rows vanish; a hidden address drops the copy row and
        // masks the address text, but an administrator device gets the copy row back.
        QTest::newRow("plain") << false << false << true
                               << strings("profileUpdate", "profileWeb", "profileSupport", "profileCopy",
                                          "profileDelete")
                               << "sub.example.com/••••••";
        QTest::newRow("no links") << false << false << false << strings("profileUpdate", "profileCopy", "profileDelete")
                                  << "sub.example.com/••••••";
        QTest::newRow("hidden") << true << false << true
                                << strings("profileUpdate", "profileWeb", "profileSupport", "profileDelete")
                                << "Адрес скрыт провайдером";
        QTest::newRow("hidden, administrator")
            << true << true << true
            << strings("profileUpdate", "profileWeb", "profileSupport", "profileCopy", "profileDelete")
            << "Адрес скрыт провайдером";
    }
    void rowsFollowTheSubscription()
    {
        QFETCH(bool, hidden);
        QFETCH(bool, admin);
        QFETCH(bool, links);
        QFETCH(QStringList, rows);
        QFETCH(QString, address);
        Subscription s = bare();
        s.hidden = hidden;
        if (links) {
            s.webUrl = QStringLiteral("https://nebula.example.com");
            s.supportUrl = QStringLiteral("tg://resolve?domain=nebula");
        }
        ScreenFixture fx;
        fx.start({s, ScreenFixture::manual()});
        fx.app().device[QStringLiteral("hwid")] = QStringLiteral("device-1");
        // subscriptions[0] is s because start received it before the manual bucket.
        if (admin)
            fx.app().subscriptions[0].params.set(
                QStringLiteral("admin-hwids"),
                QStringLiteral("other,") +
                    QString::fromLatin1(QCryptographicHash::hash("device-1", QCryptographicHash::Sha256).toHex()));
        ProfileScreen screen(&fx.app());
        QCOMPARE(cards(&screen).size(), 1);
        QStringList got;
        // findChildren returns rows in creation order, so the comparison checks which rows exist
        // and their order.
        for (SettingRow *row : screen.findChildren<SettingRow *>())
            got << row->objectName();
        QCOMPARE(got, rows);
        auto *deleteRow = screen.findChild<SettingRow *>(QStringLiteral("profileDelete"));
        // Delete is the destructive row and must use the theme's danger colour.
        QCOMPARE(deleteRow->titleColour(), AppColors::of(deleteRow).danger);
        QCOMPARE(screen.findChild<QWidget *>(QStringLiteral("profileAddress"))->accessibleName(), address);
    }

    void copyPutsTheAddressOnTheClipboard()
    {
        ScreenFixture fx;
        fx.start({bare()});
        ProfileScreen *screen = openIn(fx);
        QVERIFY(screen);
        // Cleared first so a leftover clipboard text cannot satisfy the comparison.
        QGuiApplication::clipboard()->clear();
        auto *copy = screen->findChild<SettingRow *>(QStringLiteral("profileCopy"));
        QTest::mouseClick(copy, Qt::LeftButton, {}, QPoint(100, copy->height() / 2));
        QCOMPARE(QGuiApplication::clipboard()->text(), bare().url);
        QVERIFY(fx.app().notifications.current());
        QCOMPARE(fx.app().notifications.current()->message(), QStringLiteral("Ссылка скопирована"));
    }

    void updateIgnoredWhileRefreshing()
    {
        ScreenFixture fx;
        fx.start({bare(QStringLiteral("a1")), bare(QStringLiteral("a2"))});
        ProfileScreen screen(&fx.app());
        fx.app().refreshing = true;
        // Refreshing is announced through changed(); the short wait lets the page react before its
        // update rows are read.
        Q_EMIT fx.app().changed();
        QTest::qWait(5);
        const auto rows = screen.findChildren<SettingRow *>(QStringLiteral("profileUpdate"));
        // One update row per subscription, each showing a spinner while the refresh runs.
        QCOMPARE(rows.size(), 2);
        for (SettingRow *row : rows) {
            QVERIFY(row->findChild<BusyCircle *>());
            screen.resize(600, 900);
            screen.show();
            QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(60, row->height() / 2));
        }
        // Clicks on busy rows must start nothing: no update is running or queued afterwards.
        QCOMPARE(fx.app().runningUpdates, 0);
        QVERIFY(fx.app().updates.isEmpty());
        fx.app().refreshing = false;
        Q_EMIT fx.app().changed();
        QTest::qWait(5);
        // Ending the refresh removes every spinner from the page.
        QVERIFY(!screen.findChild<BusyCircle *>());
    }

    // The traffic announces a change every second while connected: the cards
    // stay, so a press and release around one still click, the focused row
    // keeps its focus and the running spinner is the same one.
    void statusTicksKeepTheCards()
    {
        ScreenFixture fx;
        fx.start({bare()}, bare().servers.first().id());
        ProfileScreen *screen = openIn(fx);
        QVERIFY(screen);
        fx.app().refreshing = true;
        Q_EMIT fx.app().changed();
        QTest::qWait(5);
        QPointer<BusyCircle> spinner = screen->findChild<BusyCircle *>();
        QVERIFY(spinner);
        // The page's build count before the ticks; it must be unchanged at the end.
        const int builds = screen->builds();
        qint64 traffic = 0;
        const auto tick = [&] {
            // Each tick adds 8192 bytes each way, publishes a connected status and lets the page
            // handle it.
            traffic += 8192;
            fx.publish(VpnStatus::connected(QStringLiteral("Germany"), fx.clock->nowMs(), traffic, traffic, 100, 100));
            QCoreApplication::processEvents();
        };
        // QPointer turns null if a tick deletes the row, which the VERIFY2 checks then report.
        QPointer<SettingRow> copy = screen->findChild<SettingRow *>(QStringLiteral("profileCopy"));
        QVERIFY(copy);
        copy->setFocus(Qt::TabFocusReason);
        for (int i = 0; i < 3; ++i)
            tick();
        QVERIFY2(copy, "the ticks replaced the row");
        QCOMPARE(QApplication::focusWidget(), copy.data());

        QGuiApplication::clipboard()->clear();
        const QPoint at(100, copy->height() / 2);
        QTest::mousePress(copy, Qt::LeftButton, {}, at);
        // A tick between press and release must not swap the row, or the release would reach a
        // different widget and nothing would be copied.
        tick();
        QVERIFY2(copy, "a tick between press and release replaced the row");
        QTest::mouseRelease(copy, Qt::LeftButton, {}, at);
        // Polled, since the copy may land after the release returns.
        QTRY_COMPARE(QGuiApplication::clipboard()->text(), bare().url);
        QCOMPARE(screen->builds(), builds);
        QCOMPARE(screen->findChild<BusyCircle *>(), spinner.data());
        QCOMPARE(QApplication::focusWidget(), copy.data());
    }

    void deleteOnlyAfterConfirm_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("removed");
        QTest::newRow("cancel") << "cancel" << false;
        QTest::newRow("escape") << "escape" << false;
        QTest::newRow("delete") << "delete" << true;
        // The store refuses the write: the failure is shown and the list stays as stored.
        QTest::newRow("delete, the store refuses") << "refused" << false;
    }
    void deleteOnlyAfterConfirm()
    {
        QFETCH(QString, how);
        QFETCH(bool, removed);
        ScreenFixture fx;
        const Subscription s = bare();
        fx.start({s, ScreenFixture::manual()});
        ProfileScreen *screen = openIn(fx);
        if (how == QLatin1String("refused")) {
            // A plain file named blocker sits where the new store expects a directory, so a store
            // rooted at blocker/protected cannot write.
            QFile blocker(fx.dir.filePath(QStringLiteral("blocker")));
            QVERIFY(blocker.open(QIODevice::WriteOnly));
            ProtectedStore::setShared(std::make_shared<ProtectedStore>(
                fx.dir.filePath(QStringLiteral("blocker/protected")), std::make_shared<MemoryKeySource>()));
        }
        auto *row = screen->findChild<SettingRow *>(QStringLiteral("profileDelete"));
        QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(100, row->height() / 2));
        // The confirmation dialog may appear after the click returns, hence the polling wait.
        auto *dialog = waitFor<AppDialog>(fx.root());
        QVERIFY(dialog);
        const auto buttons = dialog->buttons();
        QCOMPARE(buttons.size(), 2);
        // The second button deletes; the first one cancels.
        QCOMPARE(buttons[1]->text(), QStringLiteral("Удалить"));
        if (how == QLatin1String("cancel"))
            QTest::mouseClick(buttons[0], Qt::LeftButton);
        else if (how == QLatin1String("escape"))
            QTest::keyClick(dialog, Qt::Key_Escape);
        else
            QTest::mouseClick(buttons[1], Qt::LeftButton);
        const auto present = [&] {
            for (const auto &x : fx.app().subscriptions)
                if (x.id == s.id)
                    return true;
            return false;
        };
        // Each outcome polls for its own end state; a kept subscription waits a fixed 50 ms so
        // that a wrong removal has time to show.
        if (removed)
            QTRY_VERIFY(!present());
        else if (how == QLatin1String("refused"))
            QTRY_VERIFY(fx.app().notifications.current());
        else
            QTest::qWait(50);
        QCOMPARE(present(), !removed);
        if (how == QLatin1String("refused")) {
            QCOMPARE(fx.app().notifications.current()->message(),
                     L::tr("Не удалось удалить подписку. Попробуйте ещё раз"));
            // After the failed write, s is still first in the in-memory list as well.
            QCOMPARE(fx.app().subscriptions.first().id, s.id);
            // Puts the fixture's store back before storage is read below.
            ProtectedStore::setShared(fx.vault);
        }
        // The list is written off the loop; the store is read once that write ended.
        QTRY_COMPARE(ProtectedStore::writesInFlight(), 0);
        // Reads back through a fresh Storage: the subscription must be stored exactly when it was
        // not removed.
        const QList<Subscription> stored = run(Storage().loadSubscriptions());
        bool inStore = false;
        for (const auto &x : stored)
            inStore = inStore || x.id == s.id;
        QCOMPARE(inStore, !removed);
        if (removed)
            QTRY_VERIFY(cards(screen).isEmpty());
        else
            QCOMPARE(cards(screen).size(), 1);
    }

    void pushedWithItsPlusAction()
    {
        ScreenFixture fx;
        fx.start({bare()});
        ProfileScreen *screen = openIn(fx);
        QVERIFY(screen);
        // The page sits in a navigator frame that carries its title and the plus button.
        PageFrame *frame = fx.navigator()->frameOf(screen);
        QVERIFY(frame);
        QCOMPARE(frame->title(), QStringLiteral("Подписка"));
        auto *add = frame->findChild<RoundIconButton *>(QStringLiteral("profileAdd"));
        QVERIFY(add);
        QCOMPARE(add->accessibleName(), QStringLiteral("Добавить подписку"));
        int adds = 0;
        // Replaces the page's add action so the click can be counted.
        screen->setAddAction([&] { ++adds; });
        QTest::mouseClick(add, Qt::LeftButton);
        QCOMPARE(adds, 1);
        fx.navigator()->pop();
        // Popping the profile empties the stack, since it was the only page pushed.
        QCOMPARE(fx.navigator()->depth(), 0);
    }

    void picture_data()
    {
        QTest::addColumn<Brightness>("brightness");
        QTest::newRow("light") << Brightness::light;
        QTest::newRow("dark") << Brightness::dark;
    }
    void picture()
    {
        // A fresh window per theme: a theme applied over another keeps the first one's background.
        QFETCH(Brightness, brightness);
        ScreenFixture fx;
        Subscription announced = ScreenFixture::several();
        announced.announce = QStringLiteral("🔥 Новые серверы в Японии и Турции");
        Subscription hidden = ScreenFixture::expiring();
        hidden.hidden = true;
        fx.start({announced, hidden, ScreenFixture::providerPalette(), ScreenFixture::manual()});
        ProfileScreen *screen = openIn(fx);
        QVERIFY(screen);
        // Renders the window at 1120×720 in the row's brightness under the name profile.
        saveScreen(fx.root(), QSize(1120, 720), brightness, QStringLiteral("profile"));
        // Four subscriptions are given, but the manual bucket gets no card, so three cards are
        // expected.
        QCOMPARE(cards(screen).size(), 3);

        // The page scrolls with the thin themed bar: no arrow buttons.
        auto *scroll = screen->findChild<QScrollArea *>(QStringLiteral("profileScroll"));
        QVERIFY(scroll);
        QScrollBar *bar = scroll->verticalScrollBar();
        QVERIFY(bar->isVisible());
        QStyleOptionSlider option;
        option.initFrom(bar);
        option.orientation = Qt::Vertical;
        option.minimum = bar->minimum();
        option.maximum = bar->maximum();
        option.pageStep = bar->pageStep();
        // Asks the style where the add-line arrow would sit; a zero height means the bar draws no
        // arrow buttons.
        const QRect arrow = bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarAddLine, bar);
        QVERIFY2(arrow.height() == 0, qPrintable(QString::number(arrow.height())));
        // The themed bar is also at most 8 px wide.
        QVERIFY(bar->width() <= 8);
    }
};

QTEST_MAIN(TestProfileScreen)
#include "tst_profile_screen.moc"
