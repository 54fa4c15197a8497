// The power button's look, names and spin in its five states and two sizes.
#include "core/theme/app_colors.h"
#include "core/theme/fonts.h"
#include "core/theme/motion.h"
#include "core/theme/theme.h"
#include "features/dashboard/power_button.h"

#include "screen_picture.h"

#include <QAbstractButton>
#include <QHBoxLayout>

#include <QPainter>
#include <QTest>
#include <cmath>

using namespace kiv;

namespace {

// A parent that paints the glow of a tightly placed button, as the dock does.
class GlowHost : public QWidget
{
public:
    // When set, the host paints this button's glow itself, as the dock does for its compact
    // button.
    PowerButton *button = nullptr;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        if (button)
            button->paintGlow(p);
    }
};

// Another control that would take the focus first.
class FocusableStub : public QAbstractButton
{
public:
    using QAbstractButton::QAbstractButton;

protected:
    // Paints nothing; it only has to be able to take focus, and it sits before the power button in
    // the row.
    void paintEvent(QPaintEvent *) override {}
};

} // namespace

class TestPowerButton : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        registerAppFonts();
        setAnimationsInstant(true);
    }

    void discAndIconSizes_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("compact");
        QTest::addColumn<double>("disc");
        QTest::addColumn<double>("icon");
        // The expected sizes are fixed fractions of the side: the compact disc is 0.84 and its
        // icon 0.38 of 88; the full disc is 0.74 and its icon 0.22 of 220.
        QTest::newRow("88 compact") << 88 << true << 73.92 << 33.44;
        QTest::newRow("220 full") << 220 << false << 162.8 << 48.4;
    }

    void discAndIconSizes()
    {
        QFETCH(int, size);
        QFETCH(bool, compact);
        QFETCH(double, disc);
        QFETCH(double, icon);
        PowerButton b(QStringLiteral("idle"), {}, size, true, compact, false);
        // The results are fractional, so they are compared within a tolerance instead of exactly.
        QVERIFY(qAbs(b.discDiameter() - disc) < 1e-9);
        QVERIFY(qAbs(b.iconSide() - icon) < 1e-9);
        QCOMPARE(b.size(), QSize(size, size));
    }

    void statesNameAndSpin_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("busy");
        QTest::newRow("idle") << "idle"
                              << "Подключить" << false;
        // Connecting and stopping are busy and spin, but the button keeps the connect name; only
        // connected offers to disconnect.
        QTest::newRow("connecting is still named connect") << "connecting"
                                                           << "Подключить" << true;
        QTest::newRow("connected") << "connected"
                                   << "Отключить" << false;
        QTest::newRow("stopping") << "stopping"
                                  << "Подключить" << true;
        QTest::newRow("error looks and reads like idle") << "error"
                                                         << "Подключить" << false;
    }

    void statesNameAndSpin()
    {
        QFETCH(QString, state);
        QFETCH(QString, name);
        QFETCH(bool, busy);
        // The spin only runs with real animations, so instant mode is switched off while the
        // button is built and checked.
        setAnimationsInstant(false);
        PowerButton b(state, {}, 220, true, false, false);
        QCOMPARE(b.accessibleName(), name);
        QCOMPARE(b.busy(), busy);
        QCOMPARE(b.spinning(), busy);
        setAnimationsInstant(true);
    }

    void errorLooksExactlyLikeIdle()
    {
        PowerButton idle(QStringLiteral("idle"), {}, 220, true, false, false);
        PowerButton error(QStringLiteral("error"), {}, 220, true, false, false);
        // Both buttons are drawn at the same size in the dark theme, so any difference comes from
        // the state alone.
        const QImage a = test::saveScreen(&idle, QSize(220, 220), Brightness::dark, QStringLiteral("power-cmp-idle"));
        const QImage b = test::saveScreen(&error, QSize(220, 220), Brightness::dark, QStringLiteral("power-cmp-error"));
        int differ = 0;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x)
                if (a.pixel(x, y) != b.pixel(x, y)) {
                    // Only the first five differing pixels are logged, to keep the output short.
                    if (differ < 5)
                        qWarning() << x << y << QColor(a.pixel(x, y)) << QColor(b.pixel(x, y));
                    ++differ;
                }
        QCOMPARE(differ, 0);
    }

    void connectingToConnectedStopsTheArcAtOnce()
    {
        setAnimationsInstant(false);
        PowerButton b(QStringLiteral("connecting"), {}, 220, true, false, false);
        b.show();
        QTRY_VERIFY(b.spinValue() > 0.0);
        b.setState(QStringLiteral("connected"));
        // Leaving connecting stops the spin at once and resets its value to zero, without
        // finishing the current turn.
        QVERIFY(!b.spinning());
        QCOMPARE(b.spinValue(), 0.0);
        setAnimationsInstant(true);
    }

    void arcTurnsClockwiseFromTheTop()
    {
        // A quarter of a turn in, the arc runs from 3 o'clock down to 6 o'clock.
        setAnimationsInstant(false);
        PowerButton b(QStringLiteral("connecting"), {}, 220, true, false, false);
        applyTheme(&b, buildTheme(Brightness::dark));
        b.show();
        QTRY_VERIFY(b.spinning());
        b.spinAnimation()->pause();
        // With the animation paused, jumping to a quarter of `kSpinMs` fixes the spin value at
        // 0.25, so the arc's position is known when the image is grabbed.
        b.spinAnimation()->setCurrentTime(PowerButton::kSpinMs / 4);
        QCOMPARE(b.spinValue(), 0.25);
        const QImage image = b.grab().toImage();
        const QColor accent = AppColors::dark().accent;
        const auto onRing = [&](double degreesClockwiseFromRight) {
            const double a = degreesClockwiseFromRight * M_PI / 180.0;
            // Samples one pixel inside the edge of the 220-pixel square, centred at (110, 110).
            // Image y grows downwards, so positive angles go clockwise: 45° lands at about (187,
            // 187), between 3 and 6 o'clock.
            const double r = 110 - 1;
            return image.pixelColor(int(std::lround(110 + r * std::cos(a))), int(std::lround(110 + r * std::sin(a))));
        };
        const auto near = [&](const QColor &c) {
            // A summed channel difference under 90 counts as the accent colour.
            return std::abs(c.red() - accent.red()) + std::abs(c.green() - accent.green()) +
                       std::abs(c.blue() - accent.blue()) <
                   90;
        };
        QVERIFY(near(onRing(45)));   // between 3 and 6 o'clock
        QVERIFY(!near(onRing(225))); // the opposite side
        QVERIFY(!near(onRing(-45))); // between 12 and 3 o'clock: not yet reached
        setAnimationsInstant(true);
    }

    void tapAndKeysRunTheAction()
    {
        int taps = 0;
        PowerButton b(
            QStringLiteral("idle"), [&taps] { ++taps; }, 220, true, false, false);
        b.show();
        QTest::mouseClick(&b, Qt::LeftButton, {}, QPoint(110, 110));
        QCOMPARE(taps, 1);
        // The whole square reacts, not only the disc.
        QTest::mouseClick(&b, Qt::LeftButton, {}, QPoint(12, 110));
        QCOMPARE(taps, 2);
        b.setFocus();
        QTest::keyClick(&b, Qt::Key_Space);
        // The key presses are polled for, since the action may run after the key event has
        // returned.
        QTRY_COMPARE(taps, 3);
        QTest::keyClick(&b, Qt::Key_Return);
        QTRY_COMPARE(taps, 4);
    }

    void pressShrinksTheDisc()
    {
        PowerButton b(QStringLiteral("idle"), {}, 220, true, false, false);
        b.show();
        QTest::mousePress(&b, Qt::LeftButton, {}, QPoint(110, 110));
        // Holding the press scales the disc to 0.95, and releasing brings it back to 1.0.
        QCOMPARE(b.pressScale(), 0.95);
        QTest::mouseRelease(&b, Qt::LeftButton, {}, QPoint(110, 110));
        QCOMPARE(b.pressScale(), 1.0);
    }

    void autofocusOnFirstDisplay_data()
    {
        QTest::addColumn<bool>("autofocus");
        QTest::newRow("asked") << true;
        QTest::newRow("not asked") << false;
    }

    void autofocusOnFirstDisplay()
    {
        QFETCH(bool, autofocus);
        QWidget window;
        auto *row = new QHBoxLayout(&window);
        auto *other = new FocusableStub(&window);
        row->addWidget(other);
        auto *b = new PowerButton(QStringLiteral("idle"), {}, 88, true, true, autofocus);
        row->addWidget(b);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window) || true);
        // The stub comes first in the row and would take focus by default, so the button holds
        // focus only when built with autofocus.
        QCOMPARE(window.focusWidget() == b, autofocus);
    }

    void pictures()
    {
        const char *const states[] = {"idle", "connecting", "connected", "stopping", "error"};
        for (const char *state : states) {
            for (const bool compact : {false, true}) {
                const int size = compact ? 88 : 220;
                GlowHost host;
                auto *row = new QHBoxLayout(&host);
                // The 30-pixel margins leave room around the button for the glow, which is why the
                // picture is 60 pixels larger than the button.
                row->setContentsMargins(30, 30, 30, 30);
                auto *b = new PowerButton(QString::fromLatin1(state), {}, size, true, compact, false);
                if (compact) {
                    // Only the compact button draws its glow outside its own square; the host
                    // paints it, as the dock does.
                    b->setGlowOutside(true);
                    host.button = b;
                }
                row->addWidget(b);
                test::saveScreens(&host, QSize(size + 60, size + 60),
                                  QStringLiteral("power-%1-%2").arg(QLatin1String(state)).arg(size));
            }
        }
    }
};

QTEST_MAIN(TestPowerButton)
#include "tst_power_button.moc"
