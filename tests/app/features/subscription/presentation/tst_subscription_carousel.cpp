/*
 * Checks SubscriptionCarousel, a paged strip of subscription cards that ends in an add card,
 * against a started ScreenFixture app controller. Most tests build a Rig, drive its PageController
 * by jumps, taps, drags, wheel notches, keys or list changes, and then check the page position,
 * the active subscription, the dots, the haptic clicks and how the cards look. Pure helpers such
 * as termRingLook, trafficLine, termLine and CardTone are checked straight from data tables. The
 * pictures tests save screenshots in each theme. initTestCase sets the language to Russian first,
 * so every expected string is Russian.
 */
#include "core/i18n/l.h"
#include "core/theme/theme.h"
#include "core/widgets/notification_host.h"
#include "core/widgets/pulse_dot.h"
#include "features/subscription/presentation/carousel_dots.h"
#include "features/subscription/presentation/carousel_pages.h"
#include "features/subscription/presentation/page_controller.h"
#include "features/subscription/presentation/sub_card_look.h"
#include "features/subscription/presentation/subscription_carousel.h"

#include "screen_fixture.h"
#include "screen_picture.h"
#include "test_http_server.h"
#include "wait_task.h"

#include <QAccessible>
#include <QPointingDevice>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <cmath>

// These declarations let Subscription and Brightness serve as QTest data columns that QFETCH reads
// back.
Q_DECLARE_METATYPE(kiv::Subscription)

Q_DECLARE_METATYPE(kiv::Brightness)

using namespace kiv;
using namespace kiv::test;

namespace {

// Decodes a literal as UTF-8 so that Cyrillic expected texts compare correctly; the QString
// overload lets strings() mix literals and QStrings.
QString text(const char *t)
{
    return QString::fromUtf8(t);
}
Q_DECL_UNUSED QString text(const QString &t)
{
    return t;
}
// Builds expected event lists inline, e.g. strings("haptic", "active:sub1") gives a two-item
// QStringList.
template <typename... Texts> QStringList strings(const Texts &...texts)
{
    return QStringList{text(texts)...};
}

// Seconds per day. Expiry values here are in seconds and are built as now plus a whole number of
// these.
constexpr qint64 kDaySec = 86'400;
constexpr qint64 kGiB = 1LL << 30;

// FakeClock gives milliseconds; dividing by 1000 matches the seconds that UserInfo expiries use in
// plain().
qint64 nowSec()
{
    return FakeClock().nowMs() / 1000;
}

// Card i has id "sub<i>" but a title numbered i + 1, so sub1's card is named "…2". Its expiry is
// 10 + i days ahead, it has one server, and its traffic is 1 + 3 of 10 GiB.
Subscription plain(int i)
{
    const QString id = QStringLiteral("sub%1").arg(i);
    Subscription s(id, QStringLiteral("Провайдер %1").arg(i + 1), QStringLiteral("https://sub.example.com/") + id);
    s.userInfo = UserInfo(kGiB, 3 * kGiB, 10 * kGiB, nowSec() + (10 + i) * kDaySec);
    s.servers = {ScreenFixture::server(QStringLiteral("trojan://secret@h%1.example.com:443#Server%20%1").arg(i))};
    return s;
}

// Returns ids sub0 … sub<n-1> in order, so a card's index equals the number in its id.
QList<Subscription> plainList(int n)
{
    QList<Subscription> out;
    for (int i = 0; i < n; ++i)
        out.append(plain(i));
    return out;
}

// A carousel over a started controller; records the haptic clicks and the
// active subscription as it changes, in order.
struct Rig
{
    // Declared before carousel, so it is destroyed after it: the carousel never outlives the app
    // controller it holds.
    ScreenFixture fx;
    std::unique_ptr<SubscriptionCarousel> carousel;
    // Haptic clicks and active-id changes in the order they happened, compared whole against
    // strings(...) lists.
    QStringList events;
    // Counts add-action calls, i.e. taps or keys on the trailing add card.
    int adds = 0;
    // Only a real change of active id is logged. AppController::changed also fires for other
    // updates, and those must not add entries.
    QString lastActive;

    // lastActive is read before the connect, so the starting subscription is never logged.
    // processEvents after show() lets the first layout build the pages and the controller before
    // any test step runs.
    Rig(const QList<Subscription> &subs, int width, std::optional<QString> selected = std::nullopt)
    {
        fx.start(subs, selected);
        carousel = std::make_unique<SubscriptionCarousel>(&fx.app());
        carousel->setHaptic([this] { events << QStringLiteral("haptic"); });
        carousel->setAddAction([this] { ++adds; });
        lastActive = active();
        QObject::connect(&fx.app(), &AppController::changed, carousel.get(), [this] {
            if (active() != lastActive) {
                lastActive = active();
                events << QStringLiteral("active:") + lastActive;
            }
        });
        carousel->resize(width, carousel->height());
        carousel->show();
        QCoreApplication::processEvents();
    }

    // Empty string when no subscription is active.
    QString active() { return fx.app().activeSub() ? fx.app().activeSub()->id : QString(); }
    PageController *pager() { return carousel->pageController(); }
    CarouselPage *page(int i) { return carousel->pages().at(i); }

    // Runs a card tap's move to its end without waiting.
    void finishMove()
    {
        // Setting the current time to the duration makes the animation emit its final value at
        // once, so the page lands on its target in a single step.
        if (pager()->isAnimating())
            pager()->animation()->setCurrentTime(pager()->animation()->duration());
        QCoreApplication::processEvents();
    }

    // A real click where the card is on screen, else its tap action.
    void tap(int i)
    {
        CarouselPage *p = page(i);
        // shape() is in page coordinates; translating by pos() puts its centre in carousel
        // coordinates for the click.
        const QPointF centre = p->shape().translated(p->pos()).center();
        // Only a centre that lies inside the carousel and within the pager band gets a real mouse
        // click; cards scrolled out of view fall back to tapPage.
        if (carousel->rect().contains(centre.toPoint()) && centre.y() < SubscriptionCarousel::kPagerHeight)
            QTest::mouseClick(carousel.get(), Qt::LeftButton, {}, centre.toPoint());
        else
            carousel->tapPage(i);
    }

    // Steps a running move in 10 ms slices.
    void stepMove()
    {
        // Pausing stops timer-driven progress, so only the manual times below move the page.
        QVariantAnimation *anim = pager()->animation();
        anim->pause();
        // Each 10 ms slice, 33 of them for a 320 ms move, crosses every half page on the way, so
        // each card passed fires its haptic and active events.
        for (int t = 0; t <= anim->duration(); t += 10)
            anim->setCurrentTime(t);
        finishMove();
    }
};

} // namespace

class TestSubscriptionCarousel : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { L::setLanguage(QStringLiteral("ru")); }

    // Expected fraction per width: 0.92 at 600 and 620, 360/700 ≈ 0.514 at 700, 0.36 at 1000 and
    // 0.3 at 1300, each with 2 to 5 subscriptions.
    void pageArithmetic_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("count");
        QTest::addColumn<double>("fraction");
        for (int w : {600, 620, 700, 1000, 1300}) {
            const double f = w == 600 || w == 620 ? 0.92 : w == 700 ? 360.0 / 700 : w == 1000 ? 0.36 : 0.3;
            for (int n = 2; n <= 5; ++n)
                QTest::addRow("%d px, %d subscriptions", w, n) << w << n << f;
        }
    }
    // pages() holds one card per subscription plus the add card, hence count + 1.
    void pageArithmetic()
    {
        QFETCH(int, width);
        QFETCH(int, count);
        QFETCH(double, fraction);
        Rig rig(plainList(count), width);
        QCOMPARE(rig.carousel->pages().size(), count + 1);
        QVERIFY(std::abs(rig.pager()->fraction() - fraction) < 1e-9);
        // Padded, every page can be centred; unpadded, the add card ends at the right edge.
        const double maxPage = width <= 620 ? count : std::max(0.0, count + 1 - 1.0 / fraction);
        QVERIFY2(std::abs(rig.pager()->maxPage() - maxPage) < 1e-9,
                 qPrintable(QString::number(rig.pager()->maxPage())));
        // Narrow pages are centred, e.g. 600 px leaves (600 − 552) / 2 = 24 px before page 0; wide
        // pages start flush left.
        if (width > 620) {
            QCOMPARE(rig.pager()->pageLeft(0), 0.0);
        } else {
            QVERIFY(std::abs(rig.pager()->pageLeft(0) - (width - width * 0.92) / 2) < 1e-9);
        }

        // Every card is tapped once from page 0 and once from maxPage. A tap must work in both
        // directions, including for cards that are off screen.
        for (const bool fromFarEnd : {false, true}) {
            for (int i = 0; i < count; ++i) {
                rig.pager()->jumpTo(fromFarEnd ? rig.pager()->maxPage() : 0);
                rig.finishMove();
                rig.tap(i);
                rig.finishMove();
                const QString where =
                    QStringLiteral("card %1 from the %2").arg(i).arg(QLatin1String(fromFarEnd ? "far end" : "start"));
                QVERIFY2(rig.active() == QStringLiteral("sub%1").arg(i), qPrintable(where));
                QVERIFY2(rig.page(i)->opacity() == 1.0 && rig.page(i)->scale() == 1.0, qPrintable(where));
                QVERIFY2(static_cast<SubCard *>(rig.page(i))->isActive(), qPrintable(where));
                QCOMPARE(rig.carousel->dots()->index(), i);
            }
        }
    }

    // Events fire only when the rounded page changes. 0.2 and 0.49 round to 0; 0.51 rounds to 1;
    // 0.9 stays on 1; 1.6 moves to 2.
    void pageChangesFireWhenTheRoundedPageChanges()
    {
        Rig rig(plainList(3), 600);
        for (double p : {0.2, 0.49})
            rig.pager()->jumpTo(p);
        QCOMPARE(rig.events, QStringList());
        rig.pager()->jumpTo(0.51);
        QCOMPARE(rig.events, (strings("haptic", "active:sub1")));
        rig.pager()->jumpTo(0.9);
        rig.pager()->jumpTo(1.6);
        QCOMPARE(rig.events, (strings("haptic", "active:sub1", "haptic", "active:sub2")));
        // Reaching the add card changes nothing, the dots included.
        rig.events.clear();
        // Page 3 is the add card, which has no subscription, so the active id and the dot index
        // stay on the last real card.
        rig.pager()->jumpTo(3);
        QCOMPARE(rig.events, QStringList());
        QCOMPARE(rig.active(), QStringLiteral("sub2"));
        QCOMPARE(rig.carousel->dots()->index(), 2);
        // Its tap opens the add sheet where the pager is.
        rig.tap(3);
        QCOMPARE(rig.adds, 1);
        QVERIFY(!rig.pager()->isAnimating());
        QCOMPARE(rig.pager()->page(), 3.0);
        QCOMPARE(rig.events, QStringList());
    }

    // Going from page 0 to page 2 passes page 1, so stepMove must log both intermediate and final
    // activations.
    void tapTwoPagesAwayPassesTheCardBetween()
    {
        Rig rig(plainList(3), 600);
        QCOMPARE(rig.active(), QStringLiteral("sub0"));
        rig.carousel->tapPage(2);
        QVERIFY(rig.pager()->isAnimating());
        QCOMPARE(rig.pager()->animation()->duration(), 320);
        QCOMPARE(rig.pager()->animation()->easingCurve().type(), QEasingCurve::OutCubic);
        rig.stepMove();
        QCOMPARE(rig.events, (strings("haptic", "active:sub1", "haptic", "active:sub2")));
        QCOMPARE(rig.pager()->page(), 2.0);
    }

    void dragPastHalfAndBack_data()
    {
        QTest::addColumn<bool>("touch");
        QTest::newRow("mouse") << false;
        QTest::newRow("touch") << true;
    }
    // The drag goes 0.6 page widths left, past the halfway point, and then back to the start. The
    // log must show a move to sub1 and a return to sub0, and the release must snap to page 0
    // without counting as a tap.
    void dragPastHalfAndBack()
    {
        QFETCH(bool, touch);
        Rig rig(plainList(3), 600);
        const double pw = rig.pager()->pageWidth();
        const QPoint start(300, 60);
        const QPoint past(int(300 - 0.6 * pw), 60);
        if (touch) {
            // Static, so the touch device is created once and reused by every row.
            static QPointingDevice *screen = QTest::createTouchDevice();
            QTest::touchEvent(rig.carousel.get(), screen).press(0, start);
            QTest::touchEvent(rig.carousel.get(), screen).move(0, QPoint(280, 60));
            QTest::touchEvent(rig.carousel.get(), screen).move(0, past);
            QTest::touchEvent(rig.carousel.get(), screen).move(0, QPoint(280, 60));
            QTest::touchEvent(rig.carousel.get(), screen).move(0, start);
            QTest::touchEvent(rig.carousel.get(), screen).move(0, start);
            QTest::touchEvent(rig.carousel.get(), screen).release(0, start);
        } else {
            QTest::mousePress(rig.carousel.get(), Qt::LeftButton, {}, start);
            QTest::mouseMove(rig.carousel.get(), QPoint(280, 60));
            QTest::mouseMove(rig.carousel.get(), past);
            QTest::mouseMove(rig.carousel.get(), QPoint(280, 60));
            QTest::mouseMove(rig.carousel.get(), start);
            QTest::mouseMove(rig.carousel.get(), start);
            QTest::mouseRelease(rig.carousel.get(), Qt::LeftButton, {}, start);
        }
        rig.finishMove();
        QCOMPARE(rig.events, (strings("haptic", "active:sub1", "haptic", "active:sub0")));
        QCOMPARE(rig.pager()->page(), 0.0);
        QCOMPARE(rig.adds, 0);
    }

    // A release 0.7 page widths to the left settles on page 1, with one activation.
    void dragReleasedPastHalfSnapsToTheNextCard()
    {
        Rig rig(plainList(3), 600);
        const double pw = rig.pager()->pageWidth();
        QTest::mousePress(rig.carousel.get(), Qt::LeftButton, {}, QPoint(400, 60));
        QTest::mouseMove(rig.carousel.get(), QPoint(380, 60));
        QTest::mouseMove(rig.carousel.get(), QPoint(int(400 - 0.7 * pw), 60));
        QTest::mouseMove(rig.carousel.get(), QPoint(int(400 - 0.7 * pw), 60));
        QTest::mouseRelease(rig.carousel.get(), Qt::LeftButton, {}, QPoint(int(400 - 0.7 * pw), 60));
        rig.finishMove();
        QCOMPARE(rig.pager()->page(), 1.0);
        QCOMPARE(rig.events, (strings("haptic", "active:sub1")));
    }

    // The pager cannot move, so tapping card 1 activates it at once with no animation. distance()
    // then marks card 1 as current and card 0 as one page away.
    void cardPagerCannotReachBecomesActiveAtOnce()
    {
        // 1000 px, two subscriptions: the pager reaches only page 0.22.
        Rig rig(plainList(2), 1000);
        // Three pages at fraction 0.36 give maxPage 3 − 1/0.36 ≈ 0.222.
        QVERIFY(rig.pager()->maxPage() < 0.5);
        rig.tap(1);
        QCOMPARE(rig.events, (strings("haptic", "active:sub1")));
        QVERIFY(!rig.pager()->isAnimating());
        QCOMPARE(rig.page(1)->distance(), 0.0);
        QCOMPARE(rig.page(0)->distance(), 1.0);
        // And back: the first card is active again.
        rig.tap(0);
        rig.finishMove();
        QCOMPARE(rig.events, (strings("haptic", "active:sub1", "haptic", "active:sub0")));
        QCOMPARE(rig.page(0)->distance(), 0.0);
    }

    // With sub1 active before the carousel exists, the first layout must keep sub1 active:
    // initialPage is 1 even though page() is clamped below 0.5, and no change is emitted.
    void firstLayoutKeepsAnUnreachableActiveCard()
    {
        ScreenFixture fx;
        fx.start(plainList(2));
        fx.app().setActiveSub(QStringLiteral("sub1"));
        int changes = 0;
        QObject::connect(&fx.app(), &AppController::changed, [&] { ++changes; });
        SubscriptionCarousel carousel(&fx.app());
        carousel.resize(1000, carousel.height());
        carousel.show();
        QCoreApplication::processEvents();
        QCOMPARE(carousel.pageController()->initialPage(), 1);
        QVERIFY(carousel.pageController()->page() < 0.5);
        QCOMPARE(changes, 0);
        QCOMPARE(fx.app().activeSub()->id, QStringLiteral("sub1"));
        QCOMPARE(carousel.pages().at(1)->distance(), 0.0);
        // A new subscription adds a card (after the running change), the controller stays.
        fx.app().subscriptions.append(plain(2));
        Q_EMIT fx.app().changed();
        // The rebuild waits for the event loop. The card count stays at 3 while changed() is still
        // being handled and becomes 4 after processEvents.
        QCOMPARE(carousel.pages().size(), 3);
        QCoreApplication::processEvents();
        QCOMPARE(carousel.pages().size(), 4);
        // Adding a card reuses the existing page controller; only width changes that alter the
        // fraction make a new one.
        QCOMPARE(carousel.controllersMade(), 1);
        QCOMPARE(carousel.dots()->count(), 3);
    }

    // At 600 px the neighbour is scaled down, so its drawn shape sits inside its slot. Taps are
    // hit-tested against the drawn shape, not the slot.
    void tapsFollowTheScaledShape()
    {
        Rig rig(plainList(3), 600);
        // The neighbour is shrunk: its drawn edge lies inside its slot.
        CarouselPage *next = rig.page(1);
        const QRectF slot = QRectF(next->geometry());
        const QRectF drawn = next->shape().translated(next->pos());
        QVERIFY(drawn.left() > slot.left() + CarouselPage::kInset);
        QVERIFY(drawn.top() > 0);
        // A click in the slot but outside the drawn card is no tap.
        const int x = int(slot.left() + CarouselPage::kInset + 1);
        // The empty-margin click runs only when that point is on screen and left of the drawn
        // card; otherwise it would hit the card.
        if (x < 600 && x < drawn.left()) {
            QTest::mouseClick(rig.carousel.get(), Qt::LeftButton, {}, QPoint(x, 2));
            QVERIFY(!rig.pager()->isAnimating());
        }
        QTest::mouseClick(rig.carousel.get(), Qt::LeftButton, {}, QPoint(int(drawn.left() + 4), 60));
        QVERIFY(rig.pager()->isAnimating());
        QCOMPARE(rig.pager()->animationTarget(), 1.0);
    }

    // Going from 1000 to 1300 px changes the fraction from 0.36 to 0.3, which needs a new
    // controller. The new one starts at the active card's page, so nothing is logged.
    void resizingAWideWindowRemakesTheControllerAtTheActivePage()
    {
        Rig rig(plainList(4), 1000);
        rig.tap(2);
        rig.finishMove();
        QCOMPARE(rig.active(), QStringLiteral("sub2"));
        const int made = rig.carousel->controllersMade();
        rig.events.clear();
        rig.carousel->resize(1300, rig.carousel->height());
        QCoreApplication::processEvents();
        QCOMPARE(rig.carousel->controllersMade(), made + 1);
        QCOMPARE(rig.pager()->initialPage(), 2);
        QCOMPARE(rig.events, QStringList());
        QCOMPARE(rig.page(2)->distance(), 0.0);
        // At 600 and 610 px the fraction is the same: the controller stays.
        rig.carousel->resize(600, rig.carousel->height());
        QCoreApplication::processEvents();
        const int narrow = rig.carousel->controllersMade();
        QCOMPARE(rig.pager()->page(), 2.0);
        rig.carousel->resize(610, rig.carousel->height());
        QCoreApplication::processEvents();
        QCOMPARE(rig.carousel->controllersMade(), narrow);
        QCOMPARE(rig.events, QStringList());
    }

    void ringLook_data()
    {
        // Expiry is days ahead of now; NaN means expiry 0, no term. Fraction is days over a 31-day
        // ring, or 93 days for 40. It caps at 1 for 400. Hours show below a day: 0.4 days ≈ 9.6 →
        // 10. Danger applies at 2 days and below, and when expired.
        QTest::addColumn<double>("days"); // NaN: no expiry
        QTest::addColumn<bool>("manual");
        QTest::addColumn<double>("fraction");
        QTest::addColumn<int>("centre");
        QTest::addColumn<qint64>("number");
        QTest::addColumn<QString>("word");
        QTest::addColumn<bool>("small");
        QTest::addColumn<bool>("danger");
        QTest::addColumn<bool>("expired");
        const int number = int(TermRingLook::Centre::number);
        QTest::newRow("10 days") << 10.0 << false << 10.0 / 31 << number << qint64(10) << "дней" << false << false
                                 << false;
        QTest::newRow("2 days") << 2.0 << false << 2.0 / 31 << number << qint64(2) << "дня" << false << true << false;
        QTest::newRow("0.4 days") << 0.4 << false << 0.4 / 31 << number << qint64(10) << "часов" << false << true
                                  << false;
        QTest::newRow("expired") << -1.0 << false << 0.0 << number << qint64(0) << "дней" << false << true << true;
        QTest::newRow("40 days on a quarter")
            << 40.0 << false << 40.0 / 93 << number << qint64(40) << "дней" << false << false << false;
        QTest::newRow("400 days") << 400.0 << false << 1.0 << number << qint64(400) << "дней" << false << false
                                  << false;
        QTest::newRow("1500 days") << 1500.0 << false << 1.0 << number << qint64(1500) << "дней" << true << false
                                   << false;
        QTest::newRow("no expiry") << qQNaN() << false << 1.0 << int(TermRingLook::Centre::infinity) << qint64(0)
                                   << QString() << false << false << false;
        QTest::newRow("manual") << qQNaN() << true << 0.0 << int(TermRingLook::Centre::list) << qint64(0) << QString()
                                << false << false << false;
    }
    // Fixed now in milliseconds. Expiry is now/1000 plus rounded seconds, e.g. 2 days → +172800;
    // NaN gives expiry 0.
    void ringLook()
    {
        QFETCH(double, days);
        QFETCH(bool, manual);
        QFETCH(double, fraction);
        QFETCH(int, centre);
        QFETCH(qint64, number);
        QFETCH(QString, word);
        QFETCH(bool, small);
        QFETCH(bool, danger);
        QFETCH(bool, expired);
        const qint64 now = 1'700'000'000'000;
        Subscription s = manual ? ScreenFixture::manual() : plain(0);
        s.userInfo = UserInfo(0, 0, 0, std::isnan(days) ? 0 : now / 1000 + qint64(std::llround(days * kDaySec)));
        const TermRingLook look = termRingLook(s, now);
        QVERIFY2(std::abs(look.fraction - fraction) < 1e-6, qPrintable(QString::number(look.fraction)));
        QCOMPARE(int(look.centre), centre);
        // number, word and small are only meaningful when the centre shows a number; the infinity
        // and list centres skip them.
        if (look.centre == TermRingLook::Centre::number) {
            QCOMPARE(look.number, number);
            QCOMPARE(look.word, word);
            QCOMPARE(look.small, small);
        }
        QCOMPARE(look.danger, danger);
        QCOMPARE(look.expired, expired);
    }

    // Remaining traffic is the third field minus the first two: 10 − (1 + 3) = 6. 6 + 6 over 10
    // shows 0 bytes rather than a negative amount. 2 − 0.5 keeps 1.5. A total of 0 is unlimited.
    void cardLines_data()
    {
        QTest::addColumn<Subscription>("sub");
        QTest::addColumn<QString>("traffic");
        QTest::addColumn<QString>("term");
        const qint64 now = nowSec();
        Subscription s = plain(0);
        // Expiry 0 yields the no-term line; now minus one day yields the ended line.
        s.userInfo = UserInfo(kGiB, 3 * kGiB, 10 * kGiB, 0);
        QTest::newRow("6 left, no term") << s << "6 ГБ осталось"
                                         << "Без срока";
        s.userInfo = UserInfo(6 * kGiB, 6 * kGiB, 10 * kGiB, now - kDaySec);
        QTest::newRow("used above total, expired") << s << "0 Б осталось"
                                                   << "Подписка закончилась";
        s.userInfo = UserInfo(0, kGiB / 2, 2 * kGiB, 0);
        QTest::newRow("1.5 left keeps its decimal") << s << "1.5 ГБ осталось"
                                                    << "Без срока";
        s.userInfo = UserInfo(0, kGiB, 0, 0);
        QTest::newRow("unlimited") << s << "Безлимитный трафик"
                                   << "Без срока";
        QTest::newRow("manual bucket") << ScreenFixture::manual() << "Добавлены вручную"
                                       << "2 сервера";
    }
    // termLine takes milliseconds, so it uses FakeClock's now, the same clock the expiries were
    // built from.
    void cardLines()
    {
        QFETCH(Subscription, sub);
        QFETCH(QString, traffic);
        QFETCH(QString, term);
        QCOMPARE(trafficLine(sub), traffic);
        QCOMPARE(termLine(sub, FakeClock().nowMs()), term);
    }

    // sub1's server is selected while sub0 is active, so card 1 shows the selected status without
    // being active.
    void selectedAndConnectedMarks()
    {
        QList<Subscription> subs = plainList(3);
        const QString serverId = subs[1].servers.first().id();
        Rig rig(subs, 600, serverId);
        rig.fx.app().setActiveSub(QStringLiteral("sub0"));
        QCoreApplication::processEvents();
        auto *second = static_cast<SubCard *>(rig.page(1));
        auto *first = static_cast<SubCard *>(rig.page(0));
        QVERIFY(!second->isActive());
        QCOMPARE(second->statusText(), QStringLiteral("Выбрана"));
        // Announced as buttons named by the title, the active one selected.
        QAccessibleInterface *a0 = QAccessible::queryAccessibleInterface(first);
        QAccessibleInterface *a1 = QAccessible::queryAccessibleInterface(second);
        QVERIFY(a0 && a1);
        QCOMPARE(a1->role(), QAccessible::Button);
        // The title "…2" belongs to sub1, because plain() numbers titles from i + 1.
        QCOMPARE(a1->text(QAccessible::Name), QStringLiteral("Провайдер 2"));
        QVERIFY(a0->state().selected);
        QVERIFY(!a1->state().selected);
        QCOMPARE(first->statusText(), QString());
        // The pulse dot stays hidden until a connected status is published for the selected
        // server.
        QVERIFY(!second->findChild<PulseDot *>()->isVisibleTo(second));
        rig.fx.publish(VpnStatus::connected(QStringLiteral("Server 1"), FakeClock().nowMs()));
        QCoreApplication::processEvents();
        QCOMPARE(second->statusText(), QStringLiteral("Подключено"));
        QVERIFY(second->findChild<PulseDot *>()->isVisibleTo(second));
        QCOMPARE(first->statusText(), QString());
    }

    // The provider palette is cleared before the comparisons, so a failed check cannot leave it
    // set for later tests. Card colours stay fixed whatever palette is applied.
    void cardToneIgnoresTheProviderPalette()
    {
        AppColors::setProviderPalette(
            AppColors::fromProfile(Json::parse("{\"background\":\"#1B1020\",\"accent\":\"#FF7A1A\"}")));
        // The dark card has a gradient and no shadow. The light card has a shadow 8 px down and a
        // 24 px corner radius.
        const BoxDecoration dark = CardTone{true}.card();
        const BoxDecoration light = CardTone{false}.card();
        AppColors::setProviderPalette(std::nullopt);
        QCOMPARE(dark.gradient->first, QColor(0x1C, 0x1C, 0x1E));
        QCOMPARE(dark.gradient->second, QColor(0x14, 0x14, 0x16));
        QVERIFY(!dark.shadow);
        QCOMPARE(light.gradient->second, QColor(0xFA, 0xFA, 0xF9));
        QVERIFY(light.shadow);
        QCOMPARE(light.shadow->offset, QPointF(0, 8));
        QCOMPARE(light.radius, 24.0);
    }

    // The active dot is 18 px wide and the others 6 px. index() changes at once on jumpTo, while
    // the widths animate over 250 ms.
    void dotsMarkTheActiveSubscription()
    {
        Rig rig(plainList(3), 600);
        CarouselDots *dots = rig.carousel->dots();
        QCOMPARE(dots->count(), 3);
        QCOMPARE(dots->dotRect(0).width(), 18.0);
        QCOMPARE(dots->dotRect(1).width(), 6.0);
        rig.pager()->jumpTo(1);
        QCOMPARE(dots->index(), 1);
        QCOMPARE(dots->animation()->duration(), 250);
        dots->animation()->setCurrentTime(250);
        QCOMPARE(dots->dotRect(1).width(), 18.0);
        QCOMPARE(dots->dotRect(0).width(), 6.0);
    }

    // Cards added, removed or moved: the pager shows the active subscription's card.
    void listChangesShowTheActiveCard_data()
    {
        QTest::addColumn<bool>("import");
        QTest::newRow("after an import") << true;
        QTest::newRow("after a removal") << false;
    }
    // The import adds a fifth page and the removal leaves three. Either way the pager must sit
    // exactly on sub2's new index with no log entries. sub2 moves to index 1 once sub0 is removed.
    void listChangesShowTheActiveCard()
    {
        QFETCH(bool, import);
        TestHttpServer http;
        QVERIFY(http.start());
        http.route("/sub", {TestReply{200, {}, QByteArray("trojan://secret@127.0.0.1:2999#New")}});
        Rig rig(plainList(3), 600);
        rig.tap(2);
        rig.finishMove();
        QCOMPARE(rig.active(), QStringLiteral("sub2"));
        QCOMPARE(rig.pager()->page(), 2.0);
        rig.events.clear();
        if (import)
            QVERIFY(run(rig.fx.app().importAny(http.url(QStringLiteral("/sub")))));
        else
            run(rig.fx.app().removeSubscription(QStringLiteral("sub0")));
        // QTRY_COMPARE waits for the asynchronous import or removal and the deferred rebuild.
        QTRY_COMPARE(rig.carousel->pages().size(), import ? 5 : 3);
        QCoreApplication::processEvents();
        const int k = rig.carousel->activeIndex();
        QCOMPARE(rig.fx.app().subscriptions.at(k).id, QStringLiteral("sub2"));
        QCOMPARE(rig.pager()->page(), double(k));
        QCOMPARE(rig.page(k)->distance(), 0.0);
        QCOMPARE(rig.carousel->dots()->index(), k);
        // Placed, not paged: no click and no other active subscription.
        QCOMPARE(rig.events, QStringList());
        if (import) {
            QWidget host;
            auto *column = new QVBoxLayout(&host);
            column->setContentsMargins(0, 0, 0, 0);
            auto *after = new SubscriptionCarousel(&rig.fx.app());
            column->addWidget(after);
            // One screenshot is of a carousel freshly built on the grown list, the other of the
            // carousel that lived through the change; the two can be compared.
            saveScreens(&host, QSize(600, after->height()), QStringLiteral("carousel-after-add"));
            saveScreens(rig.carousel.get(), QSize(600, rig.carousel->height()),
                        QStringLiteral("carousel-after-add-kept"));
        }
    }

    void keysTapTheFocusedCard_data()
    {
        QTest::addColumn<int>("key");
        QTest::newRow("Enter") << int(Qt::Key_Return);
        QTest::newRow("Space") << int(Qt::Key_Space);
        QTest::newRow("Select") << int(Qt::Key_Select);
    }
    // Each key acts on the focused page like a tap: on card 1 it activates sub1, on page 3, the
    // add card, it runs the add action.
    void keysTapTheFocusedCard()
    {
        QFETCH(int, key);
        Rig rig(plainList(3), 600);
        QTest::keyClick(rig.page(1), Qt::Key(key));
        rig.finishMove();
        QCOMPARE(rig.active(), QStringLiteral("sub1"));
        QTest::keyClick(rig.page(3), Qt::Key(key));
        QCOMPARE(rig.adds, 1);
    }

    // The manual bucket's stored title is ignored; its card is named in the current language.
    void manualBucketCardInTodaysLanguage()
    {
        Subscription manual = ScreenFixture::manual();
        manual.title = QStringLiteral("Added manually");
        Rig rig({plain(0), manual}, 600);
        QCOMPARE(rig.page(1)->accessibleName(), QString::fromUtf8("Добавлено вручную"));
    }

    void wheelAndDotsMoveOnePage()
    {
        Rig rig(plainList(3), 600);
        // Returns whether the carousel accepted the event. An ignored wheel event goes on to the
        // parent.
        const auto wheel = [&](QPoint delta) {
            const QPointF at(300, 60);
            QWheelEvent e(at, rig.carousel->mapToGlobal(at), QPoint(), delta, Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(rig.carousel.get(), &e);
            rig.finishMove();
            return e.isAccepted();
        };
        // A notch down, or to the right, is the next card.
        QVERIFY(wheel(QPoint(0, -120)));
        QCOMPARE(rig.pager()->page(), 1.0);
        QVERIFY(wheel(QPoint(-120, 0)));
        QCOMPARE(rig.pager()->page(), 2.0);
        // Half notches add up to one step.
        QVERIFY(wheel(QPoint(0, 60)));
        QCOMPARE(rig.pager()->page(), 2.0);
        QVERIFY(wheel(QPoint(0, 60)));
        QCOMPARE(rig.pager()->page(), 1.0);
        QVERIFY(wheel(QPoint(120, 0)));
        QCOMPARE(rig.pager()->page(), 0.0);
        QCOMPARE(rig.events, (strings("haptic", "active:sub1", "haptic", "active:sub2", "haptic", "active:sub1",
                                      "haptic", "active:sub0")));
        // Before the first card the list under the carousel gets the wheel.
        QVERIFY(!wheel(QPoint(0, 120)));
        QCOMPARE(rig.pager()->page(), 0.0);

        // A click on a dot goes to its page.
        rig.events.clear();
        CarouselDots *dots = rig.carousel->dots();
        QTest::mouseClick(rig.carousel.get(), Qt::LeftButton, {},
                          dots->mapToParent(dots->dotRect(2).center().toPoint()));
        // finishMove jumps straight to the end, so only the final rounded page is logged: 0 → 2
        // gives just active:sub2.
        rig.finishMove();
        QCOMPARE(rig.pager()->page(), 2.0);
        QCOMPARE(rig.active(), QStringLiteral("sub2"));
        QCOMPARE(dots->index(), 2);
        QCOMPARE(rig.events, (strings("haptic", "active:sub2")));
    }

    // A mouse flick carries its speed into the release; a pointer held still does not.
    void mouseFlickChangesPage_data()
    {
        QTest::addColumn<int>("holdMs");
        QTest::addColumn<double>("page");
        QTest::newRow("released moving") << 1 << 1.0;
        QTest::newRow("held still, then released") << 300 << 0.0;
    }
    // The drag is only 30 px. With a 1 ms gap before release the speed carries it to page 1; after
    // a 300 ms hold the speed is gone and it snaps back to 0.
    void mouseFlickChangesPage()
    {
        QFETCH(int, holdMs);
        QFETCH(double, page);
        Rig rig(plainList(3), 600);
        QTest::mousePress(rig.carousel.get(), Qt::LeftButton, {}, QPoint(300, 60));
        QTest::mouseMove(rig.carousel.get(), QPoint(288, 60));
        QTest::mouseMove(rig.carousel.get(), QPoint(270, 60));
        QTest::mouseRelease(rig.carousel.get(), Qt::LeftButton, {}, QPoint(270, 60), holdMs);
        rig.finishMove();
        QCOMPARE(rig.pager()->page(), page);
    }

    // The light card's shadow falls 8 down with a blur of 30: the page is
    // taller than its card and the carousel leaves room above and below.
    void lightShadowHasRoom()
    {
        Rig rig(plainList(2), 600);
        CarouselPage *first = rig.page(0);
        const QRectF card = first->shape().translated(first->pos());
        // The card fills the pager height. Room above it is at least 15 − 8 = 7 px, and room below
        // at least 8 + 15 = 23 px, taking 15 as half the blur.
        QCOMPARE(card.height(), double(SubscriptionCarousel::kPagerHeight));
        QVERIFY(card.top() >= 7);
        QVERIFY(first->geometry().bottom() + 1 >= card.bottom() + 23);
        QVERIFY(rig.carousel->height() >= card.bottom() + 23);
        applyTheme(rig.carousel.get(), buildTheme(Brightness::light));
        const QImage img = rig.carousel->grab().toImage();
        // Just under the card's middle the shadow darkens the background.
        const QColor under = img.pixelColor(int(card.center().x()), int(card.bottom()) + 8);
        const QColor clear = img.pixelColor(1, 1);
        QVERIFY2(under.lightness() < clear.lightness(),
                 qPrintable(QStringLiteral("%1 vs %2").arg(under.name(), clear.name())));
    }

    void pictures_data()
    {
        QTest::addColumn<Brightness>("brightness");
        QTest::newRow("light") << Brightness::light;
        QTest::newRow("dark") << Brightness::dark;
    }
    // Covers a card with many servers, an expiring card, an endless card with a very long title,
    // and the manual bucket. The first server is selected and connected, and screenshots are taken
    // at 600 and 1000 px.
    void pictures()
    {
        // A fresh window per theme: a theme applied over another keeps the first one's background.
        QFETCH(Brightness, brightness);
        ScreenFixture fx;
        Subscription endless = ScreenFixture::several(QStringLiteral("1700000000009"));
        endless.title = QStringLiteral("Бессрочный провайдер с очень длинным названием");
        endless.userInfo = UserInfo(0, 0, 0, 0);
        const QList<Subscription> subs = {ScreenFixture::several(), ScreenFixture::expiring(), endless,
                                          ScreenFixture::manual()};
        fx.start(subs, subs[0].servers.first().id());
        fx.publish(VpnStatus::connected(QStringLiteral("Germany"), fx.clock->nowMs()));
        for (int width : {600, 1000}) {
            QWidget host;
            auto *column = new QVBoxLayout(&host);
            column->setContentsMargins(0, 0, 0, 0);
            auto *carousel = new SubscriptionCarousel(&fx.app());
            column->addWidget(carousel);
            const QImage image = saveScreen(&host, QSize(width, carousel->height()), brightness,
                                            QStringLiteral("carousel-%1").arg(width));
            QCOMPARE(image.width(), width);
        }
        // In the window, inside the list's insets, at the far end with the last card tapped.
        auto *home = new QWidget;
        auto *column = new QVBoxLayout(home);
        column->setContentsMargins(16, 16, 16, 16);
        auto *carousel = new SubscriptionCarousel(&fx.app());
        column->addWidget(carousel);
        column->addStretch(1);
        fx.navigator()->setHome(home);
        fx.root()->resize(1120, 720);
        fx.root()->show();
        QCoreApplication::processEvents();
        // From the far end, tapPage(3), the manual bucket, makes it active; the check on manualId
        // confirms this.
        carousel->pageController()->jumpTo(carousel->pageController()->maxPage());
        carousel->tapPage(3);
        saveScreen(fx.root(), QSize(1120, 720), brightness, QStringLiteral("carousel-window"));
        // 16 px margins on both sides leave 1120 − 32 = 1088 px. At that width the fraction must
        // be under 0.34.
        QCOMPARE(carousel->width(), 1120 - 32);
        QVERIFY(carousel->pageController()->fraction() < 0.34);
        QCOMPARE(fx.app().activeSub()->id, Subscription::manualId);
    }
};

QTEST_MAIN(TestSubscriptionCarousel)
#include "tst_subscription_carousel.moc"
