/*
 * Checks the subscription renewal card and its button with the interface set to Russian. The tests
 * cover the countdown text, how each reason picks the title, second line, button and tone, hiding
 * for a day through the shared preference store, the once-a-second ticker, the button's press
 * animation, and saved pictures in both themes. Each card test starts a ScreenFixture with one
 * subscription built by withReason, then makes a RenewCard for that subscription's id from the
 * fixture's app. Time moves only when a test advances the fixture's fake clock, so expiry and
 * hiding windows are exact.
 */
#include "core/i18n/l.h"
#include "core/storage/preference_keys.h"
#include "core/storage/preference_store.h"
#include "core/widgets/icon_action.h"
#include "core/widgets/notification_host.h"
#include "features/subscription/presentation/renew_button.h"
#include "features/subscription/presentation/renew_card.h"

#include "screen_fixture.h"
#include "screen_picture.h"

#include <QFile>
#include <QTest>
#include <QVBoxLayout>

Q_DECLARE_METATYPE(kiv::Brightness)

using namespace kiv;
using namespace kiv::test;

namespace {

// Seconds in a day, used to place expiry times relative to the fake now.
constexpr qint64 kDaySec = 86'400;
// One GiB in bytes; every traffic amount below is a multiple or fraction of it.
constexpr qint64 kGiB = 1LL << 30;
const QString kId = QStringLiteral("1700000000042");

qint64 nowSec()
{
    // Whole seconds, truncating the milliseconds; the countdown rows expect exactly "2 дня
    // 00:00:00", which holds only when this matches the time the card reads.
    return FakeClock().nowMs() / 1000;
}

// expiring: two days left; expired; trafficLow: 95 %; trafficOut: all used.
Subscription withReason(const QString &reason, bool renewUrl)
{
    // UserInfo takes two used amounts that add up, then the total, then the expiry in seconds. An
    // expiry of 0 counts as none, which the ticker test relies on for trafficOut.
    Subscription s(kId, QStringLiteral("Nebula VPN"), QStringLiteral("https://sub.example.com/s/") + kId);
    // Any other reason string leaves userInfo as constructed.
    if (reason == QLatin1String("expiring"))
        s.userInfo = UserInfo(0, kGiB, 100 * kGiB, nowSec() + 2 * kDaySec);
    else if (reason == QLatin1String("expired"))
        s.userInfo = UserInfo(0, kGiB, 100 * kGiB, nowSec() - kDaySec);
    else if (reason == QLatin1String("trafficLow"))
        s.userInfo = UserInfo(0, 95 * kGiB, 100 * kGiB, nowSec() + 40 * kDaySec);
    else if (reason == QLatin1String("trafficOut"))
        s.userInfo = UserInfo(50 * kGiB, 50 * kGiB, 100 * kGiB, 0);
    else if (reason == QLatin1String("nearly")) // 89.5 %, far expiry
        s.userInfo = UserInfo(0, 895 * kGiB / 10, 100 * kGiB, nowSec() + 40 * kDaySec);
    // The renew-url parameter decides whether the card gets a renew button; rows without it expect
    // an empty button label.
    if (renewUrl)
        s.params.set(QStringLiteral("renew-url"), QStringLiteral("https://nebula.example.com/renew"));
    return s;
}

} // namespace

class TestRenewCard : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Every expected string below is Russian, so the language must be set before any card is
    // built.
    void initTestCase() { L::setLanguage(QStringLiteral("ru")); }

    void countdown_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("text");
        // 90061 = 86400 + 3600 + 60 + 1, so the day count is followed by 01:01:01. Under a day the
        // day part is dropped, and two days takes a different plural form.
        QTest::newRow("a day, an hour, a minute, a second") << qint64(90061) << "1 день 01:01:01";
        QTest::newRow("under an hour") << qint64(3599) << "00:59:59";
        QTest::newRow("nothing left") << qint64(0) << "00:00:00";
        QTest::newRow("two days") << qint64(2 * kDaySec + 5) << "2 дня 00:00:05";
    }
    void countdown()
    {
        QFETCH(qint64, seconds);
        QFETCH(QString, text);
        // countdown is static, so these rows need no fixture or card.
        QCOMPARE(RenewCard::countdown(seconds), text);
    }

    void reasons_data()
    {
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("url");
        QTest::addColumn<bool>("drawn");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("second");
        QTest::addColumn<QString>("button"); // empty: no button
        // Whether the card's own hide control is shown; only the non-critical reasons offer it.
        QTest::addColumn<bool>("hideButton");
        QTest::newRow("expiring") << "expiring" << true << true << "Подписка заканчивается"
                                  << "2 дня 00:00:00"
                                  << "Продлить подписку" << true;
        QTest::newRow("expiring, no address") << "expiring" << false << true << "Подписка заканчивается"
                                              << "2 дня 00:00:00"
                                              << "" << true;
        // Expired and traffic-out are the critical reasons: no hide button, and a second line that
        // depends on whether a renew address exists.
        QTest::newRow("expired") << "expired" << true << true << "Подписка закончилась"
                                 << "Продлите, и VPN заработает снова"
                                 << "Продлить и вернуть VPN" << false;
        QTest::newRow("expired, no address") << "expired" << false << true << "Подписка закончилась"
                                             << "Продлите подписку у своего сервиса"
                                             << "" << false;
        QTest::newRow("traffic low") << "trafficLow" << true << true << "Трафик почти закончился"
                                     << "Использовано 95%"
                                     << "Продлить подписку" << true;
        QTest::newRow("traffic out") << "trafficOut" << true << true << "Трафик закончился"
                                     << "Продлите, и VPN заработает снова"
                                     << "Продлить и вернуть VPN" << false;
        QTest::newRow("traffic out, no address") << "trafficOut" << false << true << "Трафик закончился"
                                                 << "Продлите подписку у своего сервиса"
                                                 << "" << false;
        // 89.5 % of traffic used with a far expiry gives no reason, so the card is not drawn at
        // all.
        QTest::newRow("89.5 %") << "nearly" << true << false << ""
                                << ""
                                << "" << false;
    }
    void reasons()
    {
        QFETCH(QString, reason);
        QFETCH(bool, url);
        QFETCH(bool, drawn);
        QFETCH(QString, title);
        QFETCH(QString, second);
        QFETCH(QString, button);
        QFETCH(bool, hideButton);
        ScreenFixture fx;
        fx.start({withReason(reason, url)});
        RenewCard card(&fx.app(), kId);
        // The card is sized by its own heightForWidth, the same value the undrawn check expects to
        // be 0.
        card.resize(560, card.heightForWidth(560));
        card.show();
        QCOMPARE(card.isDrawn(), drawn);
        if (!drawn) {
            // An undrawn card takes no height and builds no RenewButton child, so it leaves no gap
            // in a layout.
            QCOMPARE(card.heightForWidth(560), 0);
            QVERIFY(!card.findChild<RenewButton *>());
            return;
        }
        QCOMPARE(card.title(), title);
        QCOMPARE(card.secondLine(), second);
        auto *renew = card.findChild<RenewButton *>();
        // A button exists exactly when the row expects a non-empty label.
        QCOMPARE(renew != nullptr, !button.isEmpty());
        if (renew) {
            QCOMPARE(renew->label(), button);
            // The accessible name stays the short verb whichever longer label is shown.
            QCOMPARE(renew->accessibleName(), QStringLiteral("Продлить"));
            QVERIFY(renew->isVisibleTo(&card));
        }
        QCOMPARE(card.hideButton()->isVisibleTo(&card), hideButton);
        const bool critical = reason == QLatin1String("expired") || reason == QLatin1String("trafficOut");
        // Critical reasons take the theme's danger colour; the others use one fixed RGB colour.
        QCOMPARE(card.tone(), critical ? AppColors::of(&card).danger : QColor(0xD4, 0xAF, 0x37));
    }

    void hidingForADay()
    {
        ScreenFixture fx;
        fx.start({withReason(QStringLiteral("expiring"), true)});
        auto card = std::make_unique<RenewCard>(&fx.app(), kId);
        // The card stores its hide deadline under "renew_hidden_" followed by the subscription id.
        QCOMPARE(card->key(), QStringLiteral("renew_hidden_") + kId);
        QVERIFY(card->isDrawn());
        const qint64 now = fx.clock->nowMs();
        QTest::mouseClick(card->hideButton(), Qt::LeftButton);
        QVERIFY(!card->isDrawn());
        // Hiding stores the fake clock's now plus 86,400,000 ms, one day, as an absolute deadline.
        QCOMPARE(fx.prefs->integer(prefkeys::renewHidden(kId)), std::optional<qint64>(now + 86'400'000));

        // A card made within the day stays away; one made after it shows.
        fx.clock->advance(23 * 3600 * 1000);
        // Lets timers and queued signals triggered by the clock advance run before checking.
        QCoreApplication::processEvents();
        QVERIFY(!RenewCard(&fx.app(), kId).isDrawn());
        fx.clock->advance(3600 * 1000 + 1000);
        QCoreApplication::processEvents();
        QVERIFY(RenewCard(&fx.app(), kId).isDrawn());
        // The card that was hidden stays hidden while it lives.
        QVERIFY(card->isHidden());
        QVERIFY(!card->isDrawn());
    }

    void hiddenWarningShowsAtOnceWhenTrafficRunsOut()
    {
        ScreenFixture fx;
        fx.start({withReason(QStringLiteral("trafficLow"), true)});
        RenewCard card(&fx.app(), kId);
        card.hideForDay();
        QVERIFY(!card.isDrawn());
        QVERIFY(!card.isVisible());
        // 0 + 100 GiB used of 100 GiB turns the low-traffic warning into traffic-out.
        fx.app().subscriptions[0].userInfo = UserInfo(0, 100 * kGiB, 100 * kGiB, nowSec() + 40 * kDaySec);
        // The card reacts to the app's changed signal, and a critical reason draws it despite the
        // day's hide.
        Q_EMIT fx.app().changed();
        QVERIFY(card.isDrawn());
        QCOMPARE(card.title(), QStringLiteral("Трафик закончился"));
        QVERIFY(!card.isHidden() || card.isDrawn());
        // The qualified call reads the widget's own hidden flag, as distinct from the card's
        // isHidden. The card must stay visible as a widget once the critical warning overrides the
        // stored hide.
        QVERIFY(!card.QWidget::isHidden());
    }

    void failedWriteStillHides()
    {
        ScreenFixture fx;
        fx.start({withReason(QStringLiteral("expiring"), true)});
        // A store under a plain file cannot be written.
        QFile blocker(fx.dir.filePath(QStringLiteral("blocker")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        auto broken = std::make_shared<PreferenceStore>(fx.dir.filePath(QStringLiteral("blocker/prefs.ini")));
        // Proves the broken store really throws before the card is given it.
        QVERIFY_THROWS_EXCEPTION(std::exception, broken->setInteger(QStringLiteral("probe"), 1));
        // The card is built while the fixture's working store is still shared.
        RenewCard card(&fx.app(), kId);
        // The broken store is shared only around hideForDay and restored right after, so later
        // code writes to the fixture's store again.
        PreferenceStore::setShared(broken);
        card.hideForDay();
        PreferenceStore::setShared(fx.prefs);
        // The test gets here only if hideForDay keeps the write's exception to itself, and the
        // card must still stop drawing.
        QVERIFY(!card.isDrawn());
    }

    void tickerRunsWhileThereIsAnExpiry_data()
    {
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("hide");
        QTest::addColumn<int>("ticks");
        QTest::newRow("expiring") << "expiring" << false << 3;
        QTest::newRow("expiring, hidden") << "expiring" << true << 3;
        // A traffic-out subscription has expiry 0, so no ticker runs.
        QTest::newRow("no expiry") << "trafficOut" << false << 0;
    }
    void tickerRunsWhileThereIsAnExpiry()
    {
        QFETCH(QString, reason);
        QFETCH(bool, hide);
        QFETCH(int, ticks);
        ScreenFixture fx;
        fx.start({withReason(reason, true)});
        RenewCard card(&fx.app(), kId);
        if (hide)
            card.hideForDay();
        const QString before = card.secondLine();
        // Each one-second advance plus event processing yields one tick, so three steps give three
        // ticks. The ticker runs even while the card is hidden.
        for (int i = 0; i < 3; ++i) {
            fx.clock->advance(1000);
            QCoreApplication::processEvents();
        }
        QCOMPARE(card.ticks(), ticks);
        if (reason == QLatin1String("expiring") && !hide) {
            QCOMPARE(before, QStringLiteral("2 дня 00:00:00"));
            // Two days minus the three seconds just advanced.
            QCOMPARE(card.secondLine(), QStringLiteral("1 день 23:59:57"));
        }
    }

    void renewButtonPress()
    {
        int taps = 0;
        RenewButton button(false, [&] { ++taps; });
        button.resize(400, RenewButton::kHeight);
        button.show();
        // The first colour of a non-critical button is one fixed RGB colour.
        QCOMPARE(button.colours().first, QColor(0xB0, 0x8D, 0x57));
        // Pressing starts a 120 ms linear animation towards a 0.95 scale.
        QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(200, 24));
        QCOMPARE(button.pressAnimation()->duration(), 120);
        QCOMPARE(button.pressAnimation()->easingCurve().type(), QEasingCurve::Linear);
        // Jumping the animation to its end avoids waiting on real time.
        button.pressAnimation()->setCurrentTime(120);
        QCOMPARE(button.currentScale(), 0.95);
        // At 0.95 scale the drawn pill is narrower than the 400 px widget.
        QVERIFY(button.pill().width() < 400);
        QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(200, 24));
        button.pressAnimation()->setCurrentTime(120);
        QCOMPARE(button.currentScale(), 1.0);
        // Release animates back to full size and runs the callback once.
        QCOMPARE(taps, 1);
        // Pressed and moved off: restored, no tap.
        QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(200, 24));
        QTest::mouseMove(&button, QPoint(200, 200));
        button.pressAnimation()->setCurrentTime(120);
        // Leaving the button while pressed restores the scale, and a release off the button does
        // not count as a tap.
        QCOMPARE(button.currentScale(), 1.0);
        QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(200, 200));
        QCOMPARE(taps, 1);

        // A critical button built with an empty callback takes the danger colour and the longer
        // label.
        RenewButton critical(true, {});
        const QColor danger = AppColors::of(&critical).danger;
        QCOMPARE(critical.colours().second, danger);
        QCOMPARE(critical.label(), QStringLiteral("Продлить и вернуть VPN"));
    }

    void pictures_data()
    {
        QTest::addColumn<QString>("reason");
        QTest::addColumn<Brightness>("brightness");
        // Four reasons in two brightnesses give eight picture rows.
        for (const char *name : {"expiring", "expired", "trafficLow", "trafficOut"}) {
            QTest::addRow("%s light", name) << QString::fromLatin1(name) << Brightness::light;
            QTest::addRow("%s dark", name) << QString::fromLatin1(name) << Brightness::dark;
        }
    }
    void pictures()
    {
        // A fresh card per theme: a theme applied over another keeps the first one's background.
        QFETCH(QString, reason);
        QFETCH(Brightness, brightness);
        ScreenFixture fx;
        // trafficOut gets no renew address, so its pictures show the card without a button, which
        // is checked below.
        fx.start({withReason(reason, reason != QLatin1String("trafficOut"))});
        QWidget host;
        auto *column = new QVBoxLayout(&host);
        // A 16 px top margin above the card, added to the picture's height.
        column->setContentsMargins(0, 16, 0, 0);
        auto *card = new RenewCard(&fx.app(), kId);
        column->addWidget(card);
        column->addStretch(1);
        QVERIFY(card->isDrawn());
        // Renders the host at 560 px wide in the given brightness and saves the picture under a
        // name built from the reason.
        const QImage image = saveScreen(&host, QSize(560, card->heightForWidth(560) + 16), brightness,
                                        QStringLiteral("renew-") + reason);
        QCOMPARE(image.width(), 560);
        QCOMPARE(card->findChild<RenewButton *>() != nullptr, reason != QLatin1String("trafficOut"));
    }
};

QTEST_MAIN(TestRenewCard)
#include "tst_renew_card.moc"
