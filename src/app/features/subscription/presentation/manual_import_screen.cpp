/*
 * Builds the manual import page: a monospace address field that grows with its text, a paste
 * button that fills the field from the clipboard, an error line, a submit button and a short list
 * of what can be pasted. Paste and submit both do nothing while the page is busy. Submit trims the
 * text and rejects empty or non-link text with an error. Otherwise it awaits the controller's
 * import, shows a success notice when something was added and pops the page with "added"; if the
 * import throws, its message becomes the error text and the page stays open. The free functions
 * push the page on the navigator of a given widget, or on the current navigator, either once or
 * each time the controller emits a paste request.
 */
#include "features/subscription/presentation/manual_import_screen.h"

#include "app_controller.h"
#include "core/async.h"
#include "core/i18n/l.h"
#include "core/theme/app_colors.h"
#include "core/theme/field_style.h"
#include "core/theme/fonts.h"
#include "core/widgets/icons.h"
#include "core/widgets/primary_button.h"
#include "core/widgets/text_block.h"
#include "core/widgets/text_paint.h"
#include "core/widgets/thin_scroll_bar.h"
#include "features/subscription/data/share_links.h"
#include "navigator.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace kiv {

namespace {

// The label style is used both to measure the paste button in sizeHint and to draw its label, so
// the measured width and the drawn text agree.
constexpr TextStyle kPasteLabel{14, 500, 0.0, 1.45, false};

// The widget font and the style rule both take their family from this one function, so both name
// the same monospace face.
QFont fieldFont()
{
    return monoFont(14);
}

// Shows 4 lines when empty and grows to 8, scrolling beyond.
class AddressField : public QPlainTextEdit
{
public:
    // Tab moves focus instead of inserting a tab character. fit runs on every document change, so
    // the height follows the line count as text is typed or pasted.
    explicit AddressField(QWidget *parent) : QPlainTextEdit(parent)
    {
        setTabChangesFocus(true);
        setFont(fieldFont());
        // The theme's input style sets the size of every text input; this one stays monospace 14.
        setFieldRules(
            this, QStringLiteral("QPlainTextEdit { font-family: \"%1\"; font-size: 14px; }").arg(fieldFont().family()));
        setInputMethodHints(Qt::ImhUrlCharactersOnly | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase |
                            Qt::ImhMultiLine);
        setPlaceholderText(QString::fromLatin1(ManualImportScreen::kPlaceholder));
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setLineWrapMode(QPlainTextEdit::WidgetWidth);
        setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        connect(document(), &QTextDocument::contentsChanged, this, [this] { fit(); });
        fit();
    }

    // A QPlainTextEdit document reports its height in lines, not pixels, so this is the line count
    // clamped to 4..8. For example, 1 line gives 4 and 12 lines give 8, with the rest scrolling.
    int visibleLines() const { return std::clamp(int(document()->size().height()), 4, 8); }

protected:
    // Style, polish and font changes can change the line spacing, margins and frame width, so the
    // height is refitted after the base class has handled them. The base class's result is still
    // returned.
    bool event(QEvent *event) override
    {
        const bool handled = QPlainTextEdit::event(event);
        if (event->type() == QEvent::StyleChange || event->type() == QEvent::Polish ||
            event->type() == QEvent::FontChange)
            fit();
        return handled;
    }
    // The refit is queued on a zero timer, so it runs after the current resize has been handled.
    // The timer is tied to this widget, so it is dropped if the field is destroyed first.
    void resizeEvent(QResizeEvent *event) override
    {
        QPlainTextEdit::resizeEvent(event);
        // Wrapping changes with the width.
        QTimer::singleShot(0, this, [this] { fit(); });
    }

private:
    void fit()
    {
        // fit computes the height from the font's line spacing, so a style rule that changes the
        // font also changes the height.
        const double line = QFontMetricsF(font()).lineSpacing();
        // The frame and the style's padding around the text area.
        const QMargins m = contentsMargins();
        const QMargins vm = viewportMargins();
        const int chrome = m.top() + m.bottom() + vm.top() + vm.bottom() + 2 * frameWidth();
        // Worked example: 4 lines with a spacing of 20 and a document margin of 4 give ceil(80 +
        // 8) = 88, plus the chrome.
        const int h = int(std::ceil(visibleLines() * line + 2 * document()->documentMargin())) + chrome;
        // The minimum height is compared too, because the field's height alone can match without a
        // fixed size having been set. When nothing differs, repeated calls are no-ops.
        if (h != height() || minimumHeight() != h)
            setFixedHeight(h);
    }
};

// A flat button: the paste icon and its label in the accent.
class PasteButton : public QAbstractButton
{
public:
    // The button paints its own text, so the label is also set as the accessible name. WA_Hover
    // makes hovering repaint it, so the underMouse fill follows the pointer.
    PasteButton(QString label, QWidget *parent) : QAbstractButton(parent)
    {
        setText(label);
        setAccessibleName(label);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setAttribute(Qt::WA_Hover);
    }
    QSize sizeHint() const override
    {
        // The width is the label's natural width rounded up, plus 12 left padding, the 18 px icon,
        // an 8 px gap and 12 right padding; paintEvent places the icon and text with the same
        // numbers. For example, a 140.3 px label gives 141 + 50 = 191 by 40.
        return QSize(int(std::ceil(text::naturalWidth(text(), kPasteLabel))) + 12 + 18 + 8 + 12, 40);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const AppColors c = AppColors::of(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // A disabled button draws at 38% opacity with no hover fill. Hovering or pressing fills
        // the rounded shape, and focus adds a 2 px accent ring over either.
        if (!isEnabled())
            p.setOpacity(0.38);
        else if (underMouse() || isDown())
            p.fillPath(rounded(), c.pressed);
        if (hasFocus())
            p.strokePath(rounded(), QPen(withOpacity(c.accent, 0.28), 2));
        const double cy = height() / 2.0;
        icons::paste()(p, QRectF(12, cy - 9, 18, 18), c.accent);
        text::paintLine(p, QRectF(12 + 18 + 8, 0, width() - 12 - 18 - 8 - 12, height()), text(), kPasteLabel, c.accent);
    }

private:
    QPainterPath rounded() const
    {
        QPainterPath path;
        // The 1 px inset keeps the 2 px focus stroke inside the widget. A radius of 20 is half the
        // 40 px hinted height, which gives round ends at that height.
        path.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 20, 20);
        return path;
    }
};

} // namespace

// The column lives inside a resizable scroll area that never scrolls sideways. Focus given to the
// page is passed on to the address field through setFocusProxy.
ManualImportScreen::ManualImportScreen(AppController *app, QWidget *parent) : QWidget(parent), m_app(app)
{
    setObjectName(QStringLiteral("manualImport"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    useThinScrollBar(scroll);
    outer->addWidget(scroll);

    auto *inner = new QWidget;
    inner->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    auto *column = new QVBoxLayout(inner);
    column->setContentsMargins(20, 8, 20, 24);
    column->setSpacing(0);

    auto *label = new TextBlock(L::tr("Ссылка на подписку"), text_styles::bodyMedium);
    label->setColourRole([](const AppColors &c) { return c.textSecondary; });
    column->addWidget(label);
    column->addSpacing(8);

    m_field = new AddressField(inner);
    m_field->setObjectName(QStringLiteral("field"));
    column->addWidget(m_field);
    column->addSpacing(8);

    auto *paste = new PasteButton(L::tr("Вставить из буфера"), inner);
    paste->setObjectName(QStringLiteral("paste"));
    connect(paste, &QAbstractButton::clicked, this, [this] { pasteStep(); });
    m_paste = paste;
    column->addWidget(paste, 0, Qt::AlignLeft);

    // The error line stays hidden until setErrorText gives it a value. Its top margin adds the
    // space above it only while it is shown.
    m_error = new TextBlock(QString(), text_styles::bodyMedium);
    m_error->setObjectName(QStringLiteral("error"));
    m_error->setColourRole([](const AppColors &c) { return c.danger; });
    m_error->setContentsMargins(0, 8, 0, 0);
    m_error->hide();
    column->addWidget(m_error);
    column->addSpacing(16);

    m_submit = new PrimaryButton(L::tr("Добавить"), {}, false, false, inner);
    m_submit->setObjectName(QStringLiteral("submit"));
    // submitStep is a coroutine started from the button press. The guarded pointer skips it if the
    // screen has already been destroyed when the press arrives.
    QPointer<ManualImportScreen> self(this);
    m_submit->setOnPressed([self] {
        if (self)
            fireAndForget(self->submitStep(), "manual import");
    });
    column->addWidget(m_submit);
    column->addSpacing(28);

    auto *heading = new TextBlock(L::tr("Что можно вставить"), text_styles::titleMedium);
    heading->setObjectName(QStringLiteral("heading"));
    column->addWidget(heading);
    column->addSpacing(8);
    for (const QString &line :
         {L::tr("Ссылку на подписку от вашего сервиса"),
          L::tr("Ссылку на отдельный сервер: vless://, vmess://, trojan://, ss://, hysteria2://, wireguard://"),
          L::tr("Сразу несколько серверов, каждый с новой строки")}) {
        auto *text = new TextBlock(line, text_styles::bodyMedium);
        text->setColourRole([](const AppColors &c) { return c.textSecondary; });
        text->setContentsMargins(0, 0, 0, 6);
        column->addWidget(text);
    }
    column->addStretch(1);
    scroll->setWidget(inner);
    // The page frame paints the background; setWidget turned filling on.
    inner->setAutoFillBackground(false);
    setFocusProxy(m_field);
}

void ManualImportScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Only the first show moves focus to the field. Later shows keep whatever focus the page had.
    if (m_focused)
        return;
    m_focused = true;
    // After the navigator has placed its own focus.
    QTimer::singleShot(0, m_field, [field = m_field] { field->setFocus(Qt::OtherFocusReason); });
}

bool ManualImportScreen::looksImportable(const QString &text)
{
    // Text that starts with { or [ is accepted as JSON without being parsed.
    if (text.startsWith(QLatin1Char('{')) || text.startsWith(QLatin1Char('[')))
        return true;
    static const QRegularExpression breaks(QStringLiteral("[\\r\\n]+"));
    const QStringList lines = text.split(breaks);
    return std::any_of(lines.cbegin(), lines.cend(), [](const QString &line) { return isImportable(line); });
}

void ManualImportScreen::setBusy(bool busy)
{
    // m_busy is what makes both steps return early. The paste button is disabled, so the field
    // cannot be replaced while an import runs.
    m_busy = busy;
    m_submit->setBusy(busy);
    m_paste->setEnabled(!busy);
}

void ManualImportScreen::setErrorText(std::optional<QString> text)
{
    m_errorText = std::move(text);
    m_error->setText(m_errorText.value_or(QString()));
    // Only nullopt hides the line; a value that holds an empty string still leaves it visible.
    m_error->setVisible(m_errorText.has_value());
}

void ManualImportScreen::closeWith(const QString &result)
{
    // Outside a navigator this does nothing, and the page stays where it is.
    if (Navigator *nav = Navigator::of(this))
        nav->popPage(this, result);
}

void ManualImportScreen::pasteStep()
{
    if (m_busy)
        return;
    // The clipboard text is trimmed. An empty clipboard leaves the field untouched and shows an
    // error; otherwise the field's whole text is replaced and any old error is cleared.
    const QString text = QGuiApplication::clipboard()->text().trimmed();
    if (text.isEmpty()) {
        setErrorText(L::tr("В буфере обмена пусто"));
        return;
    }
    m_field->setPlainText(text);
    setErrorText(std::nullopt);
}

QCoro::Task<> ManualImportScreen::submitStep()
{
    // Every check runs before the first suspension: a busy page or a missing controller returns
    // silently, and empty or non-link text sets an error.
    if (m_busy || !m_app)
        co_return;
    const QString text = m_field->toPlainText().trimmed();
    if (text.isEmpty()) {
        setErrorText(L::tr("Вставьте ссылку на подписку или сервер"));
        co_return;
    }
    if (!looksImportable(text)) {
        setErrorText(L::tr("Это не похоже на ссылку. Пример: sub.example.com/abc123"));
        co_return;
    }
    // The screen or the controller may be destroyed while importAny runs, so both are held by
    // guarded pointers, and each use after the await checks them.
    QPointer<ManualImportScreen> self(this);
    QPointer<AppController> app = m_app;
    setErrorText(std::nullopt);
    setBusy(true);
    try {
        // A false result only skips the success notice. The page still closes with "added"; only
        // an exception keeps it open, showing the error.
        const bool added = co_await app->importAny(text);
        if (added && app)
            app->notifications.success(L::tr("Подписка добавлена"));
        if (self)
            closeWith(QStringLiteral("added"));
    } catch (const std::exception &e) {
        if (self)
            setErrorText(failureText(e));
    }
    // Busy is cleared on both paths, including after the page has been popped, as long as the
    // widget still exists.
    if (self)
        setBusy(false);
}

namespace {
// This runs from a signal at some later time, so it takes guarded pointers and opens nothing if
// either the place or the controller has gone.
QCoro::Task<> openManualImportFor(QPointer<QWidget> place, QPointer<AppController> app)
{
    if (place && app)
        co_await openManualImport(place.data(), app.data());
}
} // namespace

QMetaObject::Connection openManualImportOnRequest(AppController *app, QWidget *place)
{
    // place is the connection's context object, so Qt breaks the connection when place is
    // destroyed. Each emission pushes a new page.
    return QObject::connect(app, &AppController::pasteRequested, place, [app = QPointer<AppController>(app), place] {
        fireAndForget(openManualImportFor(place, app), "manual import on request");
    });
}

QCoro::Task<std::optional<QString>> openManualImport(QWidget *place, AppController *app)
{
    // Falls back to the current navigator when place is not inside one; with no navigator at all,
    // it returns nullopt at once. The page is created without a parent and the result of push is
    // returned as it is.
    Navigator *nav = Navigator::of(place);
    if (!nav)
        nav = Navigator::current();
    if (!nav)
        co_return std::nullopt;
    auto *page = new ManualImportScreen(app);
    co_return co_await nav->push(page, L::tr("Ввести вручную"));
}

} // namespace kiv
