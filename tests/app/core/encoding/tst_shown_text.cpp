// Outside text as it is drawn: the routine's forms, and what the screens
// really paint for a hostile title and notice.
#include "core/encoding/shown_text.h"
#include "core/widgets/notification_host.h"
#include "features/subscription/presentation/profile_screen.h"

#include "screen_fixture.h"

#include <QPaintEngine>
#include <QPaintDevice>
#include <QTest>

using namespace kiv;
using namespace kiv::test;

namespace {

// A paint device that keeps the text of every text item drawn on it.
class TextRecorder : public QPaintDevice
{
public:
    // The size given here is what metric reports as the device's width and height.
    explicit TextRecorder(QSize size) : m_size(size) {}
    // paintEngine is const yet must hand out a writable engine, which is why m_engine is mutable.
    QPaintEngine *paintEngine() const override { return &m_engine; }
    // Holds one entry per text item the painter has handed to the engine since construction.
    const QStringList &texts() const { return m_engine.texts; }

protected:
    // Millimetres are derived from 96 dpi as pixels * 25.4 / 96, written as * 254 / 960 in
    // integers; for example 1120 px gives 284480 / 960 = 296 mm.
    int metric(PaintDeviceMetric m) const override
    {
        switch (m) {
        case PdmWidth:
            return m_size.width();
        case PdmHeight:
            return m_size.height();
        case PdmWidthMM:
            return m_size.width() * 254 / 960;
        case PdmHeightMM:
            return m_size.height() * 254 / 960;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            // Logical and physical dpi are both 96, which matches the millimetre sizes.
            return 96;
        case PdmDepth:
            return 32;
        case PdmNumColors:
            return INT_MAX;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            // This metric expects the pixel ratio times devicePixelRatioFScale, and with a ratio
            // of 1 that is the scale itself.
            return int(QPaintDevice::devicePixelRatioFScale());
        default:
            // Every other metric reads as 0.
            return 0;
        }
    }

private:
    class Engine final : public QPaintEngine
    {
    public:
        // Declaring all features keeps the painter from emulating any of them, so text arrives at
        // drawTextItem as text items.
        Engine() : QPaintEngine(QPaintEngine::AllFeatures) {}
        // begin and end always succeed, so rendering never stops for the device.
        bool begin(QPaintDevice *) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState &) override {}
        void drawPixmap(const QRectF &, const QPixmap &, const QRectF &) override {}
        // Shapes are not looked at (the defaults call one another).
        void drawPolygon(const QPointF *, int, PolygonDrawMode) override {}
        void drawPolygon(const QPoint *, int, PolygonDrawMode) override {}
        void drawPath(const QPainterPath &) override {}
        // Only the string of each item is kept; its position is ignored.
        void drawTextItem(const QPointF &, const QTextItem &item) override { texts << item.text(); }
        Type type() const override { return QPaintEngine::User; }
        QStringList texts;
    };
    mutable Engine m_engine;
    QSize m_size;
};

// Flags C0 controls below 0x20 (tab and newline included), DEL and C1 controls, bidi embeddings
// and overrides U+202A to U+202E, and isolates U+2066 to U+2069. U+200F is not flagged.
bool unsafe(const QString &text)
{
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069))
            return true;
    }
    return false;
}

QStringList drawn(QWidget *root)
{
    // render paints root and all its child widgets into the recorder, sized to root.
    TextRecorder recorder(root->size());
    root->render(&recorder);
    return recorder.texts();
}

// The whole literal, NUL characters too.
template<qsizetype N>
QString u(const char16_t (&text)[N])
{
    // N counts the terminating zero, so N - 1 is the text length; for u"A\x00\x07\x08\x7F" u"B" N
    // is 7 and all 6 characters, NUL included, are kept.
    return QString(reinterpret_cast<const QChar *>(text), N - 1);
}

} // namespace

class TestShownText : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // shownLine turns every line break into a space, while shownLines keeps the breaks as '\n'.
    void forms_data()
    {
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("lines");
        QTest::newRow("plain") << u(u"Мой VPN") << u(u"Мой VPN") << u(u"Мой VPN");
        // Overrides are removed rather than applied, so the text stays in its stored order.
        QTest::newRow("override reversing a file name")
            << u(u"\u202Egpj.exe \u202DProvider") << u(u"gpj.exe Provider") << u(u"gpj.exe Provider");
        QTest::newRow("embeddings and isolates")
            << u(u"\u202AA\u202C \u202BB\u202C \u2066C\u2069 \u2067D\u2069 \u2068E\u2069") << u(u"A B C D E")
            << u(u"A B C D E");
        // Hebrew text and U+200F keep their own direction; only embeddings, overrides and isolates
        // are taken out.
        QTest::newRow("text of its own direction")
            << u(u"\u05E9\u05DC\u05D5\u05DD VPN \u200F") << u(u"\u05E9\u05DC\u05D5\u05DD VPN \u200F")
            << u(u"\u05E9\u05DC\u05D5\u05DD VPN \u200F");
        // A CSI sequence goes out whole, parameters and final letter included.
        QTest::newRow("colour sequence") << u(u"\x1B[31;1mRed\x1B[0m title") << u(u"Red title") << u(u"Red title");
        // An OSC sequence goes out up to and including its BEL, along with the text inside it.
        QTest::newRow("title sequence") << u(u"A\x1B]0;owned\x07" u"B") << u(u"AB") << u(u"AB");
        // Traced: U+009B with "2J" goes as one sequence; U+0085 is a line break (a space or '\n');
        // U+0090 through U+009C goes out with the 'x' between; that leaves "AB CD".
        QTest::newRow("C1 controls") << u(u"A\u009B2JB\u0085C\u0090x\u009CD") << u(u"AB CD") << u(u"AB\nCD");
        // C0 controls and DEL vanish without leaving a space.
        QTest::newRow("C0 controls") << u(u"A\x00\x07\x08\x7F" u"B") << u(u"AB") << u(u"AB");
        // CRLF counts as a single break, and CR, LF, U+2028 and U+2029 each count as one.
        QTest::newRow("line breaks")
            << u(u"one\r\ntwo\rthree\nfour\u2028five\u2029six") << u(u"one two three four five six")
            << u(u"one\ntwo\nthree\nfour\nfive\nsix");
        QTest::newRow("tab") << u(u"a\tb") << u(u"a b") << u(u"a b");
        // A lone ESC at the very end is dropped.
        QTest::newRow("escape at the end") << u(u"end\x1B") << u(u"end") << u(u"end");
    }
    void forms()
    {
        QFETCH(QString, in);
        QFETCH(QString, line);
        QFETCH(QString, lines);
        QCOMPARE(encoding::shownLine(in), line);
        QCOMPARE(encoding::shownLines(in), lines);
    }

    void deviceNames_data()
    {
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("out");
        // Surrounding spaces are trimmed.
        QTest::newRow("plain") << u(u" Pixel 8 ") << u(u"Pixel 8");
        // The override and escape go first; 5000 letters are then cut to kMaxShownDeviceName - 1
        // plus U+2026, exactly the maximum. In the next row the cut would land inside an emoji's
        // surrogate pair, so that whole pair is dropped, giving max - 1 units.
        QTest::newRow("override, escape and 5000 characters")
            << u(u"\u202E\x1B[2J") + QString(5000, QLatin1Char('A'))
            << QString(encoding::kMaxShownDeviceName - 1, QLatin1Char('A')) + QChar(0x2026);
        // A character outside the first plane is never cut in half.
        QTest::newRow("cut at a pair")
            << QString(encoding::kMaxShownDeviceName - 2, QLatin1Char('a')) + u(u"\U0001F600\U0001F600")
            << QString(encoding::kMaxShownDeviceName - 2, QLatin1Char('a')) + QChar(0x2026);
        // A name of exactly the maximum length is kept whole, with no ellipsis.
        QTest::newRow("exactly the longest")
            << QString(encoding::kMaxShownDeviceName, QLatin1Char('b'))
            << QString(encoding::kMaxShownDeviceName, QLatin1Char('b'));
    }
    void deviceNames()
    {
        QFETCH(QString, in);
        QFETCH(QString, out);
        QCOMPARE(encoding::shownDeviceName(in), out);
    }

    // What the profile paints for a provider's title and announcement, and
    // the notice host for a notice; the stored title stays as it came.
    void drawnByTheScreens_data()
    {
        QTest::addColumn<QString>("hostile");
        QTest::addColumn<QString>("shown");
        // Each hostile title must appear on screen only in the cleaned form given in the shown
        // column.
        QTest::newRow("override") << u(u"\u202Egpj.exe \u202DProvider") << u(u"gpj.exe Provider");
        QTest::newRow("escape sequences") << u(u"\x1B[5m\x1B]0;x\x07Nebula\x1B[0m") << u(u"Nebula");
        QTest::newRow("isolate and controls") << u(u"\u2067Neb\x08ula\u2069\x7F") << u(u"Nebula");
    }
    void drawnByTheScreens()
    {
        QFETCH(QString, hostile);
        QFETCH(QString, shown);
        ScreenFixture fx;
        Subscription s(QStringLiteral("1700000000077"), hostile, QStringLiteral("https://sub.example.com/s/1"));
        // The announcement holds a line break between two copies, so any drawn '\n' would be
        // flagged by unsafe.
        s.announce = hostile + QStringLiteral("\n") + hostile;
        s.servers = {ScreenFixture::server(QStringLiteral("trojan://secret@de1.example.com:443#Germany"))};
        AppController &app = fx.start({s});
        // Resizing before showing fixes the layout size, and with it the size of the recorder used
        // later.
        fx.root()->resize(1120, 720);
        fx.root()->show();
        // The profile is opened without waiting for it, and QTRY_VERIFY then polls until the
        // ProfileScreen is the top page.
        fireAndForget(openProfile(fx.navigator(), &app), "profile");
        QTRY_VERIFY(qobject_cast<ProfileScreen *>(fx.navigator()->topPage()));
        // The notice joins two hostile copies with " - ", and only the cleaned join may be drawn.
        app.notifications.error(hostile + QStringLiteral(" - ") + hostile);
        QTRY_VERIFY(fx.root()->currentBanner());
        QTest::qWait(400);

        const QStringList texts = drawn(fx.root());
        // On failure every drawn text is printed, joined by '|'.
        QVERIFY2(texts.contains(shown), qPrintable(texts.join(QLatin1Char('|'))));
        QVERIFY2(texts.contains(shown + QStringLiteral(" - ") + shown), qPrintable(texts.join(QLatin1Char('|'))));
        // No drawn item may carry any flagged character, line breaks included.
        for (const QString &t : texts)
            QVERIFY2(!unsafe(t), qPrintable(t));
        // Cleaning happens only when drawing, so the stored title keeps its hostile text.
        QCOMPARE(app.subscriptions.first().title, hostile);
    }
};

// QTEST_MAIN is used instead of the GUI-less form because widgets are created and rendered.
QTEST_MAIN(TestShownText)
#include "tst_shown_text.moc"
