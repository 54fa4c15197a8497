/*
 * Tests the awaitable prompts, askText, pickOption, pickOptionIndex, confirm and showDialog, which
 * open a BottomSheet or AppDialog inside a NotificationHost and end a QCoro task with the user's
 * answer. Each test builds a Window, starts a prompt without awaiting it, finds the overlay by
 * object name through waitForChild, and drives it with clicks, keys or a drag. Only then does it
 * block on the task with await. The tests expect every kind of dismissal, including destroying the
 * window under an open sheet, to resolve the task with an empty optional or false.
 */
#include "core/i18n/l.h"
#include "core/notifications/notification_service.h"
#include "core/theme/theme.h"
#include "core/widgets/app_dialog.h"
#include "core/widgets/bottom_sheet.h"
#include "core/widgets/notification_host.h"
#include "core/widgets/primary_button.h"
#include "core/widgets/prompts.h"
#include "fake_clock.h"
#include "screen_picture.h"

#include <QAbstractButton>
#include <QCoro/QCoroTask>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

using namespace kiv;

namespace {

// A window holding a notice host, as the root view builds it.
struct Window
{
    // Members initialise in declaration order, so the clock exists before service is built from it
    // on the next line.
    std::shared_ptr<test::FakeClock> clock = std::make_shared<test::FakeClock>();
    NotificationService service{clock};
    // Kept in a unique_ptr so the destructor can destroy the window, and the host inside it,
    // before the service is destroyed.
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    NotificationHost *host = nullptr;
    QWidget *page = nullptr;

    Window()
    {
        window->resize(900, 640);
        page = new QWidget;
        // The host takes the page as its content and the window as its parent, and covers the
        // whole window after the next line.
        host = new NotificationHost(&service, page, window.get());
        host->setGeometry(window->rect());
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }
    ~Window()
    {
        // After the window is gone the clock runs a minute ahead so pending hide timers fire, and
        // one round of events is processed.
        window.reset();
        clock->advance(60'000);
        QCoreApplication::processEvents();
    }
};

// Moves the task into waitFor, which runs the event loop until the task finishes, so each task can
// be awaited only once.
template <typename T> T await(QCoro::Task<T> &task)
{
    return QCoro::waitFor(std::move(task));
}

// Polls for up to two seconds and returns null on timeout; the wait result is discarded, so
// callers check the pointer themselves. An empty name matches a child of any object name.
template <typename W> W *waitForChild(QWidget *root, const QString &name = QString())
{
    W *found = nullptr;
    (void)QTest::qWaitFor([&] { return (found = root->findChild<W *>(name)) != nullptr; }, 2000);
    return found;
}

void settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

} // namespace

class TestPrompts : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void askTextEscapeGivesNone()
    {
        Window w;
        // Options are brace-initialised by position; the check below shows that the second field
        // sets the field's starting text to old.
        auto task = askText(w.page, QStringLiteral("Имя"), AskTextOptions{std::nullopt, QStringLiteral("old")});
        auto *sheet = waitForChild<BottomSheet>(w.host, QStringLiteral("askText"));
        auto *field = sheet->findChild<QLineEdit *>(QStringLiteral("field"));
        QVERIFY(field);
        QCOMPARE(field->text(), QStringLiteral("old"));
        // The prompt gives its field the keyboard focus as soon as it opens.
        QCOMPARE(QApplication::focusWidget(), field);
        QTest::keyClick(field, Qt::Key_Escape);
        QCOMPARE(await(task), std::optional<QString>());
    }

    void askTextTapOutsideGivesNone()
    {
        Window w;
        auto task = askText(w.page, QStringLiteral("Имя"));
        auto *sheet = waitForChild<BottomSheet>(w.host, QStringLiteral("askText"));
        // A click near the sheet's top-left corner counts as a tap outside, which dismisses it
        // like Escape.
        QTest::mouseClick(sheet, Qt::LeftButton, {}, QPoint(10, 10));
        QCOMPARE(await(task), std::optional<QString>());
    }

    void askTextSaveTrims_data()
    {
        QTest::addColumn<QString>("initial");
        QTest::addColumn<bool>("multiline");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("answer");
        // Row answers follow trimming: "  new name " comes back as "new name", and "\n a\nb \n" as
        // "a\nb", with outer blanks cut and the inner break kept.
        QTest::newRow("blanks give the empty text") << "   " << false << ""
                                                    << "";
        QTest::newRow("typed text trimmed") << "" << false << "  new name "
                                            << "new name";
        QTest::newRow("initial kept") << "keep" << false << ""
                                      << "keep";
        QTest::newRow("multi-line keeps inner breaks") << "" << true << "\n a\nb \n"
                                                       << "a\nb";
    }
    void askTextSaveTrims()
    {
        QFETCH(QString, initial);
        QFETCH(bool, multiline);
        QFETCH(QString, typed);
        QFETCH(QString, answer);
        Window w;
        AskTextOptions options;
        options.initial = initial;
        options.multiline = multiline;
        options.hint = QStringLiteral("hint");
        auto task = askText(w.page, QStringLiteral("Имя"), options);
        auto *sheet = waitForChild<BottomSheet>(w.host, QStringLiteral("askText"));
        // A multi-line prompt uses a QPlainTextEdit; a one-line prompt is edited only when the row
        // types something, so the initial text stays in the field otherwise.
        if (multiline) {
            auto *edit = sheet->findChild<QPlainTextEdit *>(QStringLiteral("field"));
            QVERIFY(edit);
            QCOMPARE(edit->placeholderText(), QStringLiteral("hint"));
            edit->setPlainText(typed);
        } else if (!typed.isEmpty()) {
            auto *edit = sheet->findChild<QLineEdit *>(QStringLiteral("field"));
            edit->setText(typed);
        }
        auto *save = sheet->findChild<PrimaryButton *>(QStringLiteral("save"));
        QVERIFY(save);
        // The save label goes through L::tr, so the comparison holds in any language loaded.
        QCOMPARE(save->label(), L::tr("Сохранить"));
        QTest::mouseClick(save, Qt::LeftButton);
        QCOMPARE(await(task), std::optional<QString>(answer));
    }

    // A secret is typed into a masked line and comes back as typed, blanks included.
    void askTextMaskedKeepsBlanks()
    {
        Window w;
        AskTextOptions options;
        options.masked = true;
        // multiline is set on purpose to show that masking wins over it.
        options.multiline = true; // a secret always gets one masked line
        auto task = askText(w.page, QStringLiteral("Пароль"), options);
        auto *sheet = waitForChild<BottomSheet>(w.host, QStringLiteral("askText"));
        auto *edit = sheet->findChild<QLineEdit *>(QStringLiteral("field"));
        QVERIFY(edit);
        QCOMPARE(edit->echoMode(), QLineEdit::Password);
        // Real key clicks type the secret, and the answer keeps its leading and trailing blanks,
        // unlike the unmasked rows above.
        QTest::keyClicks(edit, QStringLiteral(" two words "));
        QTest::mouseClick(sheet->findChild<PrimaryButton *>(QStringLiteral("save")), Qt::LeftButton);
        QCOMPARE(await(task), std::optional<QString>(QStringLiteral(" two words ")));
    }

    // The theme sets 16 on every field; the prompt writes in its own 14.
    void askTextFieldKeepsItsSizeUnderTheTheme_data()
    {
        QTest::addColumn<bool>("multiline");
        QTest::newRow("one line") << false;
        QTest::newRow("several lines") << true;
    }
    void askTextFieldKeepsItsSizeUnderTheTheme()
    {
        QFETCH(bool, multiline);
        Window w;
        // The theme is applied to the window before the prompt opens, so the sheet is built under
        // it.
        applyTheme(w.window.get(), buildTheme(Brightness::light));
        AskTextOptions options;
        options.initial = QStringLiteral("https://example.com/sub");
        options.multiline = multiline;
        auto task = askText(w.page, QStringLiteral("Адрес проверки"), options);
        auto *sheet = waitForChild<BottomSheet>(w.host, QStringLiteral("askText"));
        QWidget *field = sheet->findChild<QWidget *>(QStringLiteral("field"));
        QVERIFY(field);
        // Events are settled before reading the font, so the style has been applied to the field.
        settle();
        QCOMPARE(field->font().pixelSize(), 14);
        if (!multiline) {
            for (Brightness b : {Brightness::light, Brightness::dark}) {
                // saveScreen is handed each brightness in turn; the size is checked again after
                // each call.
                test::saveScreen(w.window.get(), QSize(900, 640), b, QStringLiteral("prompt"));
                QCOMPARE(field->font().pixelSize(), 14);
            }
        }
        QTest::keyClick(field, Qt::Key_Escape);
        QCOMPARE(await(task), std::optional<QString>());
    }

    void windowClosedWhileAskingGivesNone()
    {
        auto w = std::make_unique<Window>();
        auto task = askText(w->page, QStringLiteral("Имя"));
        waitForChild<BottomSheet>(w->host, QStringLiteral("askText"));
        w.reset(); // the sheet dies with its window; the caller must still get an answer
        QCOMPARE(await(task), std::optional<QString>());
    }

    void pickOptionTapYieldsKey()
    {
        Window w;
        enum class Mode { a, b, c };
        std::vector<std::pair<Mode, QString>> options{
            {Mode::a, QStringLiteral("A")}, {Mode::b, QStringLiteral("B")}, {Mode::c, QStringLiteral("C")}};
        auto task = pickOption<Mode>(w.page, QStringLiteral("Режим"), options, Mode::b);
        auto *sheet = waitForChild<BottomSheet>(w.host, QStringLiteral("pickOption"));
        // Rows are named option followed by their index, so option1 is the row for Mode::b, which
        // is also the current key.
        auto *current = sheet->findChild<QWidget *>(QStringLiteral("option1"));
        QVERIFY(current);
        // The current option too yields its key.
        QTest::mouseClick(current, Qt::LeftButton);
        QCOMPARE(await(task), std::optional<Mode>(Mode::b));

        auto second = pickOption<Mode>(w.page, QStringLiteral("Режим"), options, Mode::b);
        sheet = waitForChild<BottomSheet>(w.host, QStringLiteral("pickOption"));
        // The wait ensures option2 is findable on the sheet the second prompt returned before it
        // is clicked.
        QTRY_VERIFY(sheet->findChild<QWidget *>(QStringLiteral("option2")));
        QTest::mouseClick(sheet->findChild<QWidget *>(QStringLiteral("option2")), Qt::LeftButton);
        // option2 is the third row, so the second prompt answers Mode::c.
        QCOMPARE(await(second), std::optional<Mode>(Mode::c));
    }

    void pickOptionDismissedGivesNone()
    {
        Window w;
        std::vector<std::pair<int, QString>> options{{5, QStringLiteral("5")}, {10, QStringLiteral("10")}};
        // 7 is not among the keys: no row is current.
        auto task = pickOption<int>(w.page, QStringLiteral("Интервал"), options, 7);
        auto *sheet = waitForChild<BottomSheet>(w.host, QStringLiteral("pickOption"));
        // Escape on the sheet dismisses it, so the answer is empty even though the options were
        // valid.
        QTest::keyClick(sheet, Qt::Key_Escape);
        QCOMPARE(await(task), std::optional<int>());
    }

    // A label that would wrap in a narrow sheet: in a wide one the sheet
    // holds every row whole, with nothing to scroll.
    void pickOptionLongLabelsFitTheSheet_data()
    {
        QTest::addColumn<int>("current");
        QTest::newRow("none current") << -1;
        QTest::newRow("long one current") << 0;
    }
    void pickOptionLongLabelsFitTheSheet()
    {
        QFETCH(int, current);
        Window w;
        const QStringList labels{QStringLiteral("Сканировать код с нового устройства"),
                                 QStringLiteral("Ввести код вручную")};
        // current is a row index here, with -1 meaning no row is current.
        auto task = pickOptionIndex(w.page, QStringLiteral("Перенести на другое устройство"), labels, current);
        auto *sheet = waitForChild<BottomSheet>(w.host, QStringLiteral("pickOption"));
        QVERIFY(sheet);
        QTest::qWait(300); // risen
        settle();
        auto *scroll = sheet->findChild<QScrollArea *>();
        QVERIFY(scroll);
        // No visible scroll bar and a range of 0 mean the content fits the sheet's height.
        QVERIFY(!scroll->verticalScrollBar()->isVisible());
        QCOMPARE(scroll->verticalScrollBar()->maximum(), 0);
        // With two labels, option1 is the last row.
        QWidget *last = sheet->findChild<QWidget *>(QStringLiteral("option1"));
        QVERIFY(last);
        // The row's top-left corner is mapped into the panel's coordinates, so the containment
        // check compares both in one frame.
        const QRect inPanel(last->mapTo(sheet->panel(), QPoint(0, 0)), last->size());
        QVERIFY2(sheet->panel()->rect().contains(inPanel), "the last row is whole");
        QTest::keyClick(sheet, Qt::Key_Escape);
        QCOMPARE(await(task), std::optional<int>());
    }

    void pickOptionDraggedDownGivesNone()
    {
        Window w;
        std::vector<std::pair<QString, QString>> options{{QStringLiteral("x"), QStringLiteral("X")}};
        auto task = pickOption<QString>(w.page, QStringLiteral("T"), options, QStringLiteral("x"));
        auto *sheet = waitForChild<BottomSheet>(w.host, QStringLiteral("pickOption"));
        QTest::qWait(300); // let it finish rising
        QWidget *panel = sheet->panel();
        // The drag starts four pixels below the panel's top, then moves down a full panel height
        // with the button held before release.
        const QPoint start(panel->width() / 2, 4);
        QTest::mousePress(panel, Qt::LeftButton, {}, start);
        // Built by hand because QTest's move helper does not report a held button, which a drag
        // needs.
        QMouseEvent move(QEvent::MouseMove, QPointF(start + QPoint(0, panel->height())),
                         QPointF(panel->mapToGlobal(start + QPoint(0, panel->height()))), Qt::LeftButton,
                         Qt::LeftButton, {});
        QApplication::sendEvent(panel, &move);
        QTest::mouseRelease(panel, Qt::LeftButton, {}, start + QPoint(0, panel->height()));
        QCOMPARE(await(task), std::optional<QString>());
    }

    void confirmAnswers_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("answer");
        QTest::newRow("confirm label") << "confirm" << true;
        QTest::newRow("cancel") << "cancel" << false;
        QTest::newRow("escape") << "escape" << false;
        QTest::newRow("tap outside") << "outside" << false;
    }
    void confirmAnswers()
    {
        QFETCH(QString, how);
        QFETCH(bool, answer);
        Window w;
        auto task = confirm(w.page, QStringLiteral("Удалить?"), QStringLiteral("Навсегда"), QStringLiteral("Удалить"));
        auto *dialog = waitForChild<AppDialog>(w.host);
        // The dialog lists cancel first and the confirm label second, which the index choices
        // below rely on.
        const auto buttons = dialog->buttons();
        QCOMPARE(buttons.size(), 2);
        QCOMPARE(buttons[0]->text(), L::tr("Отмена"));
        QCOMPARE(buttons[1]->text(), QStringLiteral("Удалить"));
        // Neither button takes the focus.
        QCOMPARE(buttons[0]->focusPolicy(), Qt::NoFocus);
        QCOMPARE(buttons[1]->focusPolicy(), Qt::NoFocus);
        if (how == QLatin1String("confirm"))
            QTest::mouseClick(buttons[1], Qt::LeftButton);
        else if (how == QLatin1String("cancel"))
            QTest::mouseClick(buttons[0], Qt::LeftButton);
        else if (how == QLatin1String("escape"))
            QTest::keyClick(dialog, Qt::Key_Escape);
        else
            QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(5, 5));
        QCOMPARE(await(task), answer);
    }

    // The focused button answers Enter, Space and a remote's Select alike.
    void focusedDialogButtonTakesActivationKeys_data()
    {
        QTest::addColumn<int>("key");
        QTest::newRow("Enter") << int(Qt::Key_Return);
        QTest::newRow("Space") << int(Qt::Key_Space);
        QTest::newRow("Select") << int(Qt::Key_Select);
    }
    void focusedDialogButtonTakesActivationKeys()
    {
        QFETCH(int, key);
        Window w;
        DialogSpec spec;
        spec.title = QStringLiteral("Обезличенная статистика");
        spec.dismissible = false;
        // Actions are brace-initialised by position; in these specs the accent action is listed
        // with true as its third field, and it is the one that ends up focused.
        spec.actions.push_back({QStringLiteral("Не отправлять"), DialogAction::Tone::secondary, false, true, {}});
        spec.actions.push_back({QStringLiteral("Хорошо"), DialogAction::Tone::accent, true, true, {}});
        auto task = showDialog(w.page, spec);
        auto *dialog = waitForChild<AppDialog>(w.host);
        QVERIFY(dialog);
        QAbstractButton *yes = dialog->buttons().at(1);
        // QTRY because focus arrives after the dialog opens.
        QTRY_VERIFY(yes->hasFocus());
        QTest::keyClick(yes, Qt::Key(key));
        // The task yields the index of the activated action, here 1 for the accent button.
        QCOMPARE(await(task), std::optional<int>(1));
    }

    void undismissibleDialogIgnoresOutsideAndKeepsOpenOnNonClosingAction()
    {
        Window w;
        int policyTaps = 0;
        DialogSpec spec;
        spec.title = QStringLiteral("T");
        spec.dismissible = false;
        // This action runs its callback and, with false as its fourth field, keeps the dialog
        // open.
        spec.actions.push_back(
            {QStringLiteral("Политика"), DialogAction::Tone::secondary, false, false, [&policyTaps] { ++policyTaps; }});
        spec.actions.push_back({QStringLiteral("Согласен"), DialogAction::Tone::accent, true, true, {}});
        auto task = showDialog(w.page, spec);
        auto *dialog = waitForChild<AppDialog>(w.host);
        // With dismissible false, the outside tap and Escape that follow are both ignored, so only
        // the action click has any effect.
        QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(5, 5));
        QTest::keyClick(dialog, Qt::Key_Escape);
        QTest::mouseClick(dialog->buttons()[0], Qt::LeftButton);
        settle();
        QCOMPARE(policyTaps, 1);
        QVERIFY(!dialog->isFinished());
        // After the non-closing action, focus sits on the second button, the accent one.
        QCOMPARE(QApplication::focusWidget(), dialog->buttons()[1]);
        QTest::mouseClick(dialog->buttons()[1], Qt::LeftButton);
        QCOMPARE(await(task), std::optional<int>(1));
    }

    void keyboardStaysInsideTheOverlay()
    {
        Window w;
        auto *underneath = new QLineEdit(w.page);
        underneath->show();
        auto task = askText(w.page, QStringLiteral("Имя"));
        auto *sheet = waitForChild<BottomSheet>(w.host, QStringLiteral("askText"));
        // Focus is moved to a field under the sheet after the sheet has opened; the check shows it
        // ends up back inside the sheet.
        underneath->setFocus();
        settle();
        QVERIFY(sheet->isAncestorOf(QApplication::focusWidget()));
        // Escape goes to whatever widget holds focus, which has to be inside the sheet for the
        // prompt to close.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QCOMPARE(await(task), std::optional<QString>());
    }
};

// QTEST_MAIN creates the application object that the widgets need.
QTEST_MAIN(TestPrompts)
#include "tst_prompts.moc"
