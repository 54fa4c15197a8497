/*
 * Checks the QR scanner screen. The tests cover which texts count as a TV hand-off code, how the
 * viewfinder square scales with width, the texts and controls for a missing, refused, failed or
 * working camera, how detected codes do or do not end the scan, the dark palette it keeps, and
 * manual entry. Each test opens the scanner with openWith, which calls openScanner on the
 * fixture's navigator home and optionally installs a FakeCamera through setCameraScannerFactory
 * for that one opening. The screen is read back as the navigator's top page. The running task's
 * done flag and outcome report what the scanner returned.
 */
#include "core/haptic_pulse.h"
#include "core/i18n/l.h"
#include "core/theme/app_colors.h"
#include "core/widgets/notification_host.h"
#include "core/widgets/primary_button.h"
#include "features/subscription/presentation/manual_import_screen.h"
#include "features/subscription/presentation/scanner_screen.h"

#include "fake_camera.h"
#include "screen_fixture.h"
#include "screen_picture.h"
#include "wait_task.h"

#include <QPainter>
#include <QPlainTextEdit>
#include <QTest>

using namespace kiv;
using namespace kiv::test;

namespace {

// An empty home page in the page background.
class Backdrop : public QWidget
{
protected:
    // Fills the home page with the theme background, so pictures behind the scanner show a plain
    // page.
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), AppColors::of(this).background); }
};

const QSize kWindow(1120, 720);

void showRoot(ScreenFixture &f, QSize size = kWindow)
{
    // The navigator takes the backdrop as its home page, and openWith opens the scanner from it.
    f.navigator()->setHome(new Backdrop);
    f.root()->resize(size);
    f.root()->show();
    // Waits for the window to be exposed, so grabs and mouse clicks reach a real window.
    QVERIFY(QTest::qWaitForWindowExposed(f.root()));
}

struct OpenScanner
{
    // The scanner's running task, whose done flag and outcome the tests poll.
    RunningTask<std::optional<QString>> task;
    ScannerScreen *screen = nullptr;
    // Set by the fake-camera factory when it makes a camera; stays null when no factory is
    // installed.
    FakeCamera *camera = nullptr;
};

// Opens the scanner the way the other screens do; with `camera` set, over a
// fake camera in that state.
OpenScanner openWith(ScreenFixture &f, bool tv, std::optional<CameraError> camera)
{
    OpenScanner open;
    // The factory writes through this pointer into open, so the camera is recorded only if the
    // factory runs before openWith returns.
    FakeCamera **made = &open.camera;
    if (camera) {
        const CameraError state = *camera;
        // The requested state is captured by value, because the factory may be called after this
        // branch ends.
        setCameraScannerFactory([made, state] {
            auto c = std::make_unique<FakeCamera>(state);
            *made = c.get();
            return std::unique_ptr<CameraScanner>(std::move(c));
        });
    }
    open.task = startTask(openScanner(f.navigator()->home(), &f.app(), tv));
    // Clearing the factory right after opening limits the fake camera to this one opening.
    setCameraScannerFactory({});
    // Null when the top page is not a ScannerScreen; callers check it before use.
    open.screen = qobject_cast<ScannerScreen *>(f.navigator()->topPage());
    return open;
}

void tap(QWidget *w)
{
    QVERIFY(w);
    // Clicks the widget's centre, so buttons with inset shapes still take the press.
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
}

} // namespace

class TestScannerScreen : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // detection installs a handler capturing a local counter; clearing it after each test keeps
    // the handler from outliving that counter.
    void cleanup() { haptics::setMediumPulseHandler({}); }

    void tvCodes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accepted");
        // Builds an address followed by a 16-digit lowercase hex token and an optional tail.
        const auto at = [](const char *head, const char *tail = "") {
            return QString::fromUtf8(head) + QStringLiteral("0123456789abcdef") + QString::fromUtf8(tail);
        };
        // The older tv prefix matches in any case; the tv2 prefix only in lower case, including
        // its scheme.
        QTest::newRow("earlier prefix, any case") << "KIV://TV/ABCD1234" << true;
        QTest::newRow("earlier prefix, mixed case") << "Kiv://Tv/abcd" << true;
        QTest::newRow("current prefix") << "kiv://tv2/Zm9v?lan=1" << true;
        QTest::newRow("current prefix only in lower case") << "kiv://TV2/Zm9v" << false;
        QTest::newRow("current prefix, upper scheme") << "KIV://tv2/Zm9v" << false;
        // Surrounding spaces, tabs and newlines are trimmed before matching.
        QTest::newRow("blanks around") << "  \n kiv://tv2/abc \t" << true;
        QTest::newRow("local address, blanks around") << at(" http://192.168.1.20:8080/", "\n") << true;
        // Local http addresses in 10/8, 172.16 to 172.31 and 192.168 pass; their neighbours
        // 172.15, 172.32, 192.169 and public addresses do not.
        QTest::newRow("10/8") << at("http://10.0.0.1:80/") << true;
        QTest::newRow("172.16") << at("http://172.16.0.1:8080/") << true;
        QTest::newRow("172.31") << at("http://172.31.255.1:8080/") << true;
        QTest::newRow("172.15") << at("http://172.15.0.1:8080/") << false;
        QTest::newRow("172.32") << at("http://172.32.0.1:8080/") << false;
        QTest::newRow("192.168") << at("http://192.168.0.1:8080/") << true;
        QTest::newRow("192.169") << at("http://192.169.0.1:8080/") << false;
        QTest::newRow("public address") << at("http://8.8.8.8:8080/") << false;
        QTest::newRow("five octets pass, the link reader checks again") << at("http://192.168.1.2.3:8080/") << true;
        QTest::newRow("five octets after 10 do not") << at("http://10.1.2.3.4:8080/") << false;
        QTest::newRow("three octets pass too") << at("http://10.1.2:8080/") << true;
        // A one-digit or six-digit port is refused; four and five digits pass.
        QTest::newRow("port of 1 digit") << at("http://10.0.0.1:8/") << false;
        QTest::newRow("port of 5 digits") << at("http://10.0.0.1:65535/") << true;
        QTest::newRow("port of 6 digits") << at("http://10.0.0.1:123456/") << false;
        // The token must be exactly 16 lowercase hex digits, over plain http.
        QTest::newRow("upper-case hex") << "http://10.0.0.1:8080/0123456789ABCDEF" << false;
        QTest::newRow("15-digit token") << "http://10.0.0.1:8080/0123456789abcde" << false;
        QTest::newRow("17-digit token") << "http://10.0.0.1:8080/0123456789abcdef0" << false;
        QTest::newRow("https") << at("https://192.168.1.20:8080/") << false;
        // U+0661 is an Arabic-Indic digit; only ASCII digits count.
        QTest::newRow("non-ASCII digits") << at("http://10.0.0.\u0661:8080/") << false;
        QTest::newRow("a subscription address") << "https://sub.example.com/abc123" << false;
    }
    void tvCodes()
    {
        QFETCH(QString, text);
        QFETCH(bool, accepted);
        QCOMPARE(isTvCode(text), accepted);
    }

    void frameSideFollowsTheWidth_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<double>("side");
        // 272 is 0.68 of 400; the narrow and wide rows give 200 and 340.
        QTest::newRow("narrow") << 250 << 200.0;
        QTest::newRow("middle") << 400 << 272.0;
        QTest::newRow("wide") << 600 << 340.0;
    }
    void frameSideFollowsTheWidth()
    {
        QFETCH(int, width);
        QFETCH(double, side);
        ScreenFixture f;
        f.start();
        showRoot(f, QSize(width, 720));
        OpenScanner open = openWith(f, false, CameraError::none);
        QVERIFY(open.screen);
        // The layout reaches the new width asynchronously, so this waits for it.
        QTRY_COMPARE(open.screen->width(), width);
        // The scan line animation is created after the screen shows, so this waits for it.
        QTRY_VERIFY(open.screen->overlay()->line());
        // The scan line at the top, away from the points looked at.
        open.screen->overlay()->line()->setCurrentTime(0);
        const _FramePainter frame = open.screen->overlay()->framePainter();
        QCOMPARE(frame.side, side);
        const QRectF square = frame.frame(open.screen->size());
        // The square is centred horizontally, with its centre at 0.42 of the height: 302.4 for
        // 720.
        QCOMPARE(square.center(), QPointF(width / 2.0, 0.42 * 720));
        // Clear inside the square, shaded outside it and beyond its rounded corners.
        const QImage image = open.screen->grab().toImage();
        QCOMPARE(frame.linePosition, std::optional<double>(0.0));
        // Inside is sampled 40 px below the centre, outside 6 px above the top edge, and the
        // corner 3 px into the bounding box, where the rounded corner leaves shade.
        const QColor inside = image.pixelColor(square.center().toPoint() + QPoint(0, 40));
        const QColor outside = image.pixelColor(QPoint(int(square.center().x()), int(square.top()) - 6));
        const QColor corner = image.pixelColor((square.topLeft() + QPointF(3, 3)).toPoint());
        QVERIFY2(inside.lightness() > outside.lightness() + 20, qPrintable(inside.name() + outside.name()));
        QVERIFY(corner.lightness() < inside.lightness() - 20);
        // Only the middle width saves pictures.
        if (width == 400)
            saveScreens(f.root(), QSize(width, 720), QStringLiteral("scanner-frame-400"));
    }

    // What this build shows: no camera, so the unavailable texts.
    void productCameraIsUnavailable()
    {
        ScreenFixture f;
        f.start();
        showRoot(f);
        // With no factory installed, the screen gets no working camera and shows the unavailable
        // texts.
        OpenScanner open = openWith(f, false, std::nullopt);
        QVERIFY(open.screen);
        ScannerOverlay *overlay = open.screen->overlay();
        QCOMPARE(overlay->titleText(), L::tr("Камера недоступна"));
        QCOMPARE(overlay->messageText(), L::tr("Введите ссылку вручную"));
        // No torch and no scan line; the manual-entry button becomes the primary, non-secondary
        // one.
        QVERIFY(!overlay->torchButton());
        QVERIFY(!overlay->linePosition());
        QVERIFY(!overlay->manualButton()->isSecondary());
        const QImage dark = saveScreen(f.root(), kWindow, Brightness::dark, QStringLiteral("scanner-unavailable"));
        const QImage light = saveScreen(f.root(), kWindow, Brightness::light, QStringLiteral("scanner-unavailable"));
        // The camera page does not follow the theme.
        QCOMPARE(light, dark);
        tap(overlay->closeButton());
        QTRY_VERIFY(*open.task.done);
        // Closing finishes the task with an empty result.
        QCOMPARE(*open.task.outcome->value, std::optional<QString>());
    }

    // A provider's colours change every other screen, not the camera page:
    // its manual-entry button keeps the dark palette's accent.
    void providerColoursLeaveTheScannerDark()
    {
        ScreenFixture f;
        f.start();
        showRoot(f);
        OpenScanner open = openWith(f, false, std::nullopt);
        QVERIFY(open.screen);
        PrimaryButton *manual = open.screen->overlay()->manualButton();
        QVERIFY(manual);
        const QImage before = manual->grab().toImage();
        // The provider palette is set globally, so it is reset below before later tests run.
        AppColors::setProviderPalette(
            AppColors::fromProfile(Json::parse("{\"background\": \"#FFFFFF\", \"accent\": \"#00FF00\"}")));
        QVERIFY(AppColors::providerPalette());
        // The manual button still resolves to the dark palette while the home page takes the
        // provider's green accent.
        QCOMPARE(AppColors::of(manual), AppColors::dark());
        QCOMPARE(AppColors::of(f.navigator()->home()).accent, QColor(0, 255, 0));
        QCOMPARE(manual->grab().toImage(), before);
        AppColors::setProviderPalette(std::nullopt);
        tap(open.screen->overlay()->closeButton());
        QTRY_VERIFY(*open.task.done);
    }

    void blockedAndWorkingCameras_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("tv");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("hint");
        QTest::addColumn<bool>("blocked");
        // The state is stored as an int and cast back to CameraError in the test.
        QTest::newRow("refused") << int(CameraError::permissionDenied) << false << L::tr("Нет доступа к камере")
                                 << L::tr("Разрешите доступ к камере в настройках телефона или введите ссылку вручную")
                                 << true;
        // In TV mode a refused camera shows the same texts; only the working texts change for TV.
        QTest::newRow("refused in tv mode")
            << int(CameraError::permissionDenied) << true << L::tr("Нет доступа к камере")
            << L::tr("Разрешите доступ к камере в настройках телефона или введите ссылку вручную") << true;
        QTest::newRow("failed") << int(CameraError::other) << false << L::tr("Камера недоступна")
                                << L::tr("Введите ссылку вручную") << true;
        QTest::newRow("working") << int(CameraError::none) << false << L::tr("Наведите камеру на QR-код")
                                 << L::tr("Код подписки есть в боте, на сайте или в личном кабинете вашего сервиса")
                                 << false;
        QTest::newRow("working in tv mode")
            << int(CameraError::none) << true << L::tr("Наведите камеру на экран телевизора")
            << L::tr("На телевизоре откройте kiv, нажмите плюс и выберите «Отправить с телефона»") << false;
    }
    void blockedAndWorkingCameras()
    {
        QFETCH(int, state);
        QFETCH(bool, tv);
        QFETCH(QString, title);
        QFETCH(QString, hint);
        QFETCH(bool, blocked);
        ScreenFixture f;
        f.start();
        showRoot(f);
        OpenScanner open = openWith(f, tv, CameraError(state));
        QVERIFY(open.screen && open.camera);
        ScannerOverlay *overlay = open.screen->overlay();
        QCOMPARE(overlay->titleText(), title);
        QCOMPARE(overlay->messageText(), hint);
        // Blocked cameras lose the torch and promote manual entry to primary; working ones keep
        // the torch and a secondary manual button.
        QCOMPARE(overlay->torchButton() == nullptr, blocked);
        QCOMPARE(overlay->manualButton()->isSecondary(), !blocked);
        QCOMPARE(overlay->manualButton()->label(), L::tr("Ввести ссылку вручную"));
        if (blocked) {
            QVERIFY(!overlay->linePosition());
            QVERIFY(!overlay->line() || overlay->line()->state() != QAbstractAnimation::Running);
        } else {
            // The line runs down over 2400 ms and back up over the next 2400.
            QTRY_VERIFY(overlay->line() && overlay->line()->state() == QAbstractAnimation::Running);
            // At 1200 ms the line is half way down, at 2400 at the bottom, and at 3600 half way
            // back up.
            overlay->line()->setCurrentTime(1200);
            QCOMPARE(*overlay->linePosition(), 0.5);
            overlay->line()->setCurrentTime(2400);
            QCOMPARE(*overlay->linePosition(), 1.0);
            overlay->line()->setCurrentTime(3600);
            QCOMPARE(*overlay->linePosition(), 0.5);
            // Leaves the line half way for the pictures below.
            overlay->line()->setCurrentTime(1200);

            _GlassButton *torch = overlay->torchButton();
            QVERIFY(!torch->active());
            // The torch switches both the screen's state and the camera.
            tap(torch);
            QVERIFY(open.screen->torchOn());
            QVERIFY(open.camera->torchOn());
            QVERIFY(overlay->torchButton()->active());
            tap(overlay->torchButton());
            QVERIFY(!open.camera->torchOn());
            // The fake camera counts each switch, once on and once off.
            QCOMPARE(open.camera->torchSwitches, 2);
        }
        const QString name = QStringLiteral("scanner-") +
                             (blocked ? QStringLiteral("refused") : QStringLiteral("working")) +
                             (tv ? QStringLiteral("-tv") : QString());
        if (state != int(CameraError::other)) {
            const QImage dark = saveScreen(f.root(), kWindow, Brightness::dark, name);
            const QImage light = saveScreen(f.root(), kWindow, Brightness::light, name);
            if (blocked) {
                QCOMPARE(light, dark);
                // No camera picture: black inside the frame.
                QCOMPARE(dark.pixelColor(kWindow.width() / 2, int(0.42 * kWindow.height())), QColor(Qt::black));
            }
        }
        // Refused later, while open: the texts follow.
        if (!blocked) {
            // Setting an error on the open camera updates the overlay at once, with no waiting:
            // refused texts, no torch, primary manual button.
            open.camera->setError(CameraError::permissionDenied);
            QCOMPARE(overlay->titleText(), L::tr("Нет доступа к камере"));
            QVERIFY(!overlay->torchButton());
            QVERIFY(!overlay->manualButton()->isSecondary());
        }
    }

    void detection_data()
    {
        QTest::addColumn<bool>("tv");
        QTest::addColumn<QList<DetectedCode>>("codes");
        QTest::addColumn<std::optional<QString>>("result");
        QTest::addColumn<QString>("feedback");
        const QString link = QStringLiteral("vless://id@l1.example.com:443#L\r\nrubbish\n\nmore");
        const QString notTv = L::tr("Это не код телевизора. Откройте kiv на ТВ: плюс → «Отправить с телефона»");
        const QString notSub = L::tr("Этот QR-код не содержит ссылку на подписку");
        // When the first line is a share link, the whole detected text is returned unchanged,
        // later lines included.
        QTest::newRow("share link on the first line: the whole text")
            << false << QList<DetectedCode>{{link}} << std::optional<QString>(link) << "";
        // A subscription address is returned with its surrounding blanks kept.
        QTest::newRow("subscription address, kept untrimmed")
            << false << QList<DetectedCode>{{QStringLiteral(" https://sub.example.com/x \n")}}
            << std::optional<QString>(QStringLiteral(" https://sub.example.com/x \n")) << "";
        // A link only on a later line is refused with the not-a-subscription feedback.
        QTest::newRow("link only on the second line")
            << false << QList<DetectedCode>{{QStringLiteral("hello\nvless://id@l1.example.com:443")}}
            << std::optional<QString>() << notSub;
        // Only the first detected code is judged; a matching code behind it is ignored.
        QTest::newRow("only the first code counts")
            << false << QList<DetectedCode>{{QStringLiteral("hello")}, {link}} << std::optional<QString>() << notSub;
        // A first code without text gives no result and no feedback, even when a good code
        // follows.
        QTest::newRow("a code without text: nothing")
            << false << QList<DetectedCode>{{std::nullopt}, {link}} << std::optional<QString>() << "";
        QTest::newRow("no code: nothing") << false << QList<DetectedCode>{} << std::optional<QString>() << "";
        // In TV mode a subscription address is refused with the TV hint.
        QTest::newRow("tv: a subscription address is no hand-off code")
            << true << QList<DetectedCode>{{QStringLiteral("https://sub.example.com/abc123")}}
            << std::optional<QString>() << notTv;
        QTest::newRow("tv: hand-off link") << true << QList<DetectedCode>{{QStringLiteral("kiv://tv2/abc")}}
                                           << std::optional<QString>(QStringLiteral("kiv://tv2/abc")) << "";
    }
    void detection()
    {
        QFETCH(bool, tv);
        QFETCH(QList<DetectedCode>, codes);
        QFETCH(std::optional<QString>, result);
        QFETCH(QString, feedback);
        int pulses = 0;
        // Counts medium haptic pulses; an accepted code gives exactly one.
        haptics::setMediumPulseHandler([&pulses] { ++pulses; });
        ScreenFixture f;
        f.start();
        showRoot(f);
        OpenScanner open = openWith(f, tv, CameraError::none);
        QVERIFY(open.camera);
        open.camera->detect(codes);
        if (result) {
            QVERIFY(open.screen->handled());
            QCOMPARE(pulses, 1);
            // A second detection before the page is gone does nothing.
            open.camera->detect(QStringLiteral("vless://id@other.example.com:443"));
            QCOMPARE(pulses, 1);
            QTRY_VERIFY(*open.task.done);
            QCOMPARE(*open.task.outcome->value, result);
            return;
        }
        // A short wait lets any wrongly triggered close or pulse happen before checking that none
        // did.
        QTest::qWait(20);
        QVERIFY(!*open.task.done);
        QCOMPARE(f.navigator()->topPage(), open.screen);
        QCOMPARE(pulses, 0);
        // The expected feedback is empty when a row expects none.
        QCOMPARE(open.screen->feedback(), feedback.isEmpty() ? std::nullopt : std::optional<QString>(feedback));
        if (!feedback.isEmpty()) {
            // Feedback replaces the overlay's hint text.
            QCOMPARE(open.screen->overlay()->messageText(), feedback);
            saveScreens(f.root(), kWindow,
                        QStringLiteral("scanner-feedback") + (tv ? QStringLiteral("-tv") : QString()));
            // Still scanning: a good code after a bad one is taken, the feedback stays until then.
            open.camera->detect(QStringLiteral("https://sub.example.com/ok"));
            // In TV mode a subscription address is still not a hand-off code, so the earlier
            // feedback stays and the scan goes on.
            if (tv) {
                QCOMPARE(open.screen->feedback(), std::optional<QString>(feedback));
                QVERIFY(!*open.task.done);
            } else {
                QTRY_VERIFY(*open.task.done);
            }
        }
    }

    void manualEntry()
    {
        ScreenFixture f;
        AppController &app = f.start();
        showRoot(f);
        OpenScanner open = openWith(f, false, std::nullopt);
        // The manual button pushes a ManualImportScreen over the scanner.
        tap(open.screen->overlay()->manualButton());
        QTRY_VERIFY(qobject_cast<ManualImportScreen *>(f.navigator()->topPage()));
        // Back without adding: the scanner stays.
        f.navigator()->pop();
        QTRY_COMPARE(f.navigator()->topPage(), open.screen);
        QTest::qWait(20);
        QVERIFY(!*open.task.done);

        tap(open.screen->overlay()->manualButton());
        QTRY_VERIFY(qobject_cast<ManualImportScreen *>(f.navigator()->topPage()));
        auto *page = qobject_cast<ManualImportScreen *>(f.navigator()->topPage());
        page->field()->setPlainText(QStringLiteral("trojan://secret@m1.example.com:443#M"));
        // Submitting a link through the import page finishes the scanner's task with "added",
        // clears both pages and adds one subscription.
        tap(page->findChild<QWidget *>(QStringLiteral("submit")));
        QTRY_VERIFY(*open.task.done);
        QCOMPARE(*open.task.outcome->value, std::optional<QString>(QStringLiteral("added")));
        QCOMPARE(f.navigator()->depth(), 0);
        QCOMPARE(app.subscriptions.size(), 1);
    }
};

QTEST_MAIN(TestScannerScreen)
#include "tst_scanner_screen.moc"
