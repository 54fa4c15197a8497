/*
 * Builds the add-subscription bottom sheet and the widgets it is made of. An AddSheet column holds
 * three _Option cards (paste from the clipboard, a second option that depends on the device kind,
 * and manual entry), a spinner and an error line, all inside a scroll area within a SheetOverlay.
 * Taps run coroutine steps. The paste step reads the clipboard and imports it. The open steps hide
 * the overlay, wait for a page, then either close the sheet or import the text the page handed
 * back. Busy and error state live in m_busy and m_errorText, and every change to them goes through
 * sync(), which rebuilds the tap handlers, the second option's text, the spinner and the error
 * line. showAddSheet creates the overlay and waits until its result is done.
 */
#include "features/subscription/presentation/add_sheet.h"

#include "app_controller.h"
#include "core/async.h"
#include "core/i18n/l.h"
#include "core/theme/app_colors.h"
#include "core/theme/app_radii.h"
#include "core/widgets/bottom_sheet.h"
#include "core/widgets/notification_host.h"
#include "core/widgets/sheet_handle.h"
#include "core/widgets/text_block.h"
#include "core/widgets/text_paint.h"
#include "core/widgets/thin_scroll_bar.h"
#include "features/subscription/presentation/manual_import_screen.h"
#include "features/subscription/presentation/remote_import_screen.h"
#include "features/subscription/presentation/scanner_screen.h"

#include <QCoro/QCoroSignal>

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>

namespace kiv {

namespace {

constexpr TextStyle kTitle{18, 600, -0.2, 1.4, false};
constexpr TextStyle kOptionTitle{16, 500, -0.1, 1.4, false};
constexpr TextStyle kOptionSubtitle{12, 400, 0.0, 1.45, true};
// These metrics are shared by textWidth, heightForWidth, minimumSizeHint and paintEvent, so
// changing one moves the text column everywhere at once.
constexpr int kMargin = 16;
constexpr int kIcon = 24;
constexpr int kChevron = 18;
constexpr int kGap = 14;

// The sheet itself. While a page it opened is on screen the sheet steps
// aside (hidden, and not holding the keyboard), and comes back when the page
// closes: the page lies under the overlays otherwise.
class SheetOverlay : public BottomSheet
{
public:
    using BottomSheet::BottomSheet;

    // Calls that repeat the current state, or that come after the sheet has finished, do nothing.
    // Focus held inside the sheet is dropped before hiding, so no keystroke lands in a hidden
    // widget. Coming back shows and raises the sheet over the page, asks a NotificationHost parent
    // to raiseNotices, and hands focus to the first target.
    void setAway(bool away)
    {
        if (away == m_away || isFinished())
            return;
        m_away = away;
        if (away) {
            if (QWidget *focus = QApplication::focusWidget(); focus && isAncestorOf(focus))
                focus->clearFocus();
            hide();
            return;
        }
        show();
        raise();
        if (auto *host = qobject_cast<NotificationHost *>(parentWidget()))
            host->raiseNotices();
        focusFirst();
    }

protected:
    // Prefers the content's focusTarget, which is an enabled autofocus option. It falls back to
    // the base behaviour when there is none or the content is not an AddSheet.
    void focusFirst() override
    {
        auto *sheet = qobject_cast<AddSheet *>(content());
        if (QWidget *target = sheet ? sheet->focusTarget() : nullptr)
            target->setFocus(Qt::OtherFocusReason);
        else
            BottomSheet::focusFirst();
    }

    // While away, FocusIn events skip the base filter, so focus moving around on the page above is
    // not handled as the sheet's own.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (m_away && event->type() == QEvent::FocusIn)
            return false;
        return BottomSheet::eventFilter(watched, event);
    }

private:
    // True from setAway(true) until setAway(false).
    bool m_away = false;
};

// The small round progress mark under the options.
class Spinner : public QWidget
{
public:
    // Fixed at 20×20 and transparent to the mouse. The animation loops forever (loop count -1)
    // from 0 to 360 degrees once a second, and each value only schedules a repaint.
    explicit Spinner(QWidget *parent) : QWidget(parent)
    {
        setFixedSize(20, 20);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        m_turn.setStartValue(0.0);
        m_turn.setEndValue(360.0);
        m_turn.setDuration(1000);
        m_turn.setLoopCount(-1);
        QObject::connect(&m_turn, &QVariantAnimation::valueChanged, this, [this] { update(); });
    }

protected:
    // The animation runs only while the spinner is visible, and the sheet shows it only while
    // busy.
    void showEvent(QShowEvent *) override { m_turn.start(); }
    void hideEvent(QHideEvent *) override { m_turn.stop(); }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPen pen(AppColors::of(this).accent, 1.5);
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        // Inset by half the 1.5-pixel pen so the stroke is not clipped at the widget edges.
        const QRectF arc = QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75);
        // Qt arc angles are in sixteenths of a degree. Negating the start makes the 270-degree arc
        // turn clockwise; for example, a value of 90 gives a start of -1440, which is -90 degrees.
        p.drawArc(arc, int(-m_turn.currentValue().toDouble() * 16), 270 * 16);
    }

private:
    QVariantAnimation m_turn;
};

// Scrolls when the content is taller than the sheet allows.
class FitScrollArea : public QScrollArea
{
public:
    using QScrollArea::QScrollArea;
    // Reports the inner widget's height for a given width, so the sheet can grow to the full
    // content. The zero minimum lets the area shrink below that height and scroll instead.
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override
    {
        return widget() && widget()->layout() ? widget()->layout()->heightForWidth(w) : 0;
    }
    QSize sizeHint() const override { return widget() ? widget()->sizeHint() : QScrollArea::sizeHint(); }
    QSize minimumSizeHint() const override { return QSize(0, 0); }
};

// Starts from the parent, not from w itself, and returns the nearest SheetOverlay ancestor. It
// returns nullptr for a null w or when no ancestor matches. AddSheet sits inside the scroll area's
// viewport, so the overlay is never its direct parent.
SheetOverlay *overlayOf(const QWidget *w)
{
    for (QWidget *p = w ? w->parentWidget() : nullptr; p; p = p->parentWidget())
        if (auto *s = dynamic_cast<SheetOverlay *>(p))
            return s;
    return nullptr;
}

} // namespace

// ---- _Option

_Option::_Option(Icon icon, QString title, QString subtitle, std::function<void()> onTap, bool autofocus,
                 QWidget *parent)
    : QWidget(parent), m_icon(std::move(icon)), m_title(std::move(title)), m_subtitle(std::move(subtitle)),
      m_autofocus(autofocus)
{
    // Hover makes enter and leave events repaint the card, which drives the underMouse fill. The
    // height-for-width policy makes layouts ask heightForWidth, so wrapped text gets its height.
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::StrongFocus);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAccessibleName(m_title);
    setAccessibleDescription(m_subtitle);
    // Called last, so the enabled state and cursor follow whether an action was passed.
    setOnTap(std::move(onTap));
}

// updateGeometry is needed because new text can wrap to a different height.
void _Option::set(Icon icon, QString title, QString subtitle)
{
    m_icon = std::move(icon);
    m_title = std::move(title);
    m_subtitle = std::move(subtitle);
    setAccessibleName(m_title);
    setAccessibleDescription(m_subtitle);
    updateGeometry();
    update();
}

// An empty function disables the card. A disabled widget receives no mouse or key events, and
// paintEvent then drops the pressed fill.
void _Option::setOnTap(std::function<void()> onTap)
{
    m_onTap = std::move(onTap);
    setEnabled(bool(m_onTap));
    setCursor(m_onTap ? Qt::PointingHandCursor : Qt::ArrowCursor);
    update();
}

// The text column width is the card width minus the two margins, the icon, the chevron and the two
// gaps, and never less than 1. For example, 600 gives 600 − 32 − 24 − 18 − 28 = 498.
double _Option::textWidth(int width) const
{
    return std::max(1.0, double(width - 2 * kMargin - kIcon - kChevron - 2 * kGap));
}

// The title and subtitle wrapped heights plus a 2-pixel gap, at least the icon's 24 pixels, plus
// 16 pixels above and below. For example, 40 pixels of text gives 72, and text shorter than 24
// gives 56.
int _Option::heightForWidth(int width) const
{
    const double tw = textWidth(width);
    const double text =
        text::wrappedHeight(m_title, kOptionTitle, tw) + 2 + text::wrappedHeight(m_subtitle, kOptionSubtitle, tw);
    return int(std::ceil(std::max<double>(kIcon, text))) + 2 * kMargin;
}

QSize _Option::sizeHint() const
{
    // Uses a nominal width of 600; layouts then correct the height through heightForWidth.
    return QSize(600, heightForWidth(600));
}

QSize _Option::minimumSizeHint() const
{
    // The height comes from the width; a narrow guess must not force a scroll.
    return QSize(2 * kMargin + kIcon + kChevron + 2 * kGap + 40, kIcon + 2 * kMargin);
}

void _Option::paintEvent(QPaintEvent *)
{
    const AppColors c = AppColors::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double r = AppRadii::cardAll;
    p.setPen(QPen(c.border, 1));
    // The pressed fill appears only when the card is enabled and hovered, so a busy sheet shows no
    // reaction under the cursor.
    p.setBrush(isEnabled() && underMouse() ? c.pressed : c.background);
    p.drawRoundedRect(box, r, r);
    if (hasFocus()) {
        p.setPen(QPen(withOpacity(c.accent, 0.28), 2));
        p.setBrush(Qt::NoBrush);
        // The focus ring is drawn one pixel inside the border with a matching smaller radius.
        p.drawRoundedRect(box.adjusted(1, 1, -1, -1), r - 1, r - 1);
    }
    const double cy = height() / 2.0;
    if (m_icon)
        m_icon(p, QRectF(kMargin, cy - kIcon / 2.0, kIcon, kIcon), c.accent);
    const double tw = textWidth(width());
    const double th = text::wrappedHeight(m_title, kOptionTitle, tw);
    const double sh = text::wrappedHeight(m_subtitle, kOptionSubtitle, tw);
    const double left = kMargin + kIcon + kGap;
    // Title, gap and subtitle are centred vertically as one block. They are measured with the same
    // textWidth as heightForWidth, so the painted height matches the height the layout reserved.
    const double top = cy - (th + 2 + sh) / 2.0;
    text::paintWrapped(p, QRectF(left, top, tw, th), m_title, kOptionTitle, c.textPrimary);
    text::paintWrapped(p, QRectF(left, top + th + 2, tw, sh), m_subtitle, kOptionSubtitle, c.textSecondary);
    icons::chevronRight()(p, QRectF(width() - kMargin - kChevron, cy - kChevron / 2.0, kChevron, kChevron),
                          c.textSecondary);
}

void _Option::mouseReleaseEvent(QMouseEvent *event)
{
    // The action fires only on a left-button release inside the card, so dragging off the card
    // before releasing cancels the tap.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onTap)
        m_onTap();
}

void _Option::keyPressEvent(QKeyEvent *event)
{
    const int key = event->key();
    // Return, Enter, Space and Select activate the card. Other keys go to QWidget, so Tab
    // navigation keeps working.
    if ((key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space || key == Qt::Key_Select) && m_onTap) {
        m_onTap();
        return;
    }
    QWidget::keyPressEvent(event);
}

// ---- AddSheet

AddSheet::AddSheet(AppController *app, QWidget *place, QWidget *parent) : QWidget(parent), m_app(app), m_place(place)
{
    setObjectName(QStringLiteral("addSheetContent"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // m_inner is the column that scrolls, and its layout decides the sheet's height.
    m_inner = new QWidget;
    auto *column = new QVBoxLayout(m_inner);
    column->setContentsMargins(20, 0, 20, 24);
    column->setSpacing(0);
    column->addWidget(new SheetHandle);
    column->addSpacing(8);
    auto *title = new TextBlock(L::tr("Новая подписка"), kTitle);
    title->setObjectName(QStringLiteral("title"));
    column->addWidget(title);
    column->addSpacing(6);
    auto *subtitle = new TextBlock(L::tr("Ссылку выдаёт ваш сервис: в боте, на сайте или в личном кабинете"),
                                   text_styles::bodyMedium);
    subtitle->setObjectName(QStringLiteral("subtitle"));
    subtitle->setColourRole([](const AppColors &c) { return c.textSecondary; });
    column->addWidget(subtitle);
    column->addSpacing(20);

    // Options start without actions, so they are disabled until sync attaches the handlers at the
    // end of the constructor.
    m_paste =
        new _Option(icons::paste(), L::tr("Вставить из буфера"), L::tr("Если вы уже скопировали ссылку"), {}, false);
    m_paste->setObjectName(QStringLiteral("optionPaste"));
    // The second option's icon and text come from sync, because they depend on whether the app is
    // on a TV or a desktop.
    m_second = new _Option({}, QString(), QString(), {}, false);
    m_second->setObjectName(QStringLiteral("optionSecond"));
    m_manual =
        new _Option(icons::keyboard(), L::tr("Ввести вручную"), L::tr("Вписать или вставить ссылку самому"), {}, false);
    m_manual->setObjectName(QStringLiteral("optionManual"));
    column->addWidget(m_paste);
    column->addSpacing(10);
    column->addWidget(m_second);
    column->addSpacing(10);
    column->addWidget(m_manual);

    m_spinner = new Spinner(m_inner);
    m_spinner->setObjectName(QStringLiteral("spinner"));
    m_spinner->hide();
    column->addSpacing(16);
    column->addWidget(m_spinner, 0, Qt::AlignHCenter);
    m_error = new TextBlock(QString(), text_styles::bodyMedium);
    m_error->setObjectName(QStringLiteral("error"));
    m_error->setColourRole([](const AppColors &c) { return c.danger; });
    m_error->hide();
    column->addWidget(m_error);

    auto *scroll = new FitScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    useThinScrollBar(scroll);
    scroll->setWidget(m_inner);
    // The sheet paints the surface; setWidget turned filling on.
    scroll->viewport()->setAutoFillBackground(false);
    // Both the viewport and the inner widget must stay unfilled, or an opaque layer would cover
    // the overlay's own painting.
    m_inner->setAutoFillBackground(false);
    outer->addWidget(scroll);

    // Change notices from the app are coalesced into one queued sync.
    if (app)
        connect(app, &AppController::changed, this, &AddSheet::scheduleSync);
    sync();
}

// Asks the inner column rather than the scroll area, so the sheet sizes itself to the whole
// content.
int AddSheet::heightForWidth(int width) const
{
    return m_inner->layout()->heightForWidth(width);
}

// Returns the first option that is both autofocus and enabled. Only the paste option's autofocus
// is set, and only on a TV, so this returns nullptr elsewhere and also while busy.
QWidget *AddSheet::focusTarget() const
{
    for (_Option *o : options())
        if (o->autofocus() && o->isEnabled())
            return o;
    return nullptr;
}

void AddSheet::scheduleSync()
{
    // Many change notices in a row give one update.
    if (m_syncQueued)
        return;
    m_syncQueued = true;
    QTimer::singleShot(0, this, [this] {
        // The flag is cleared before sync runs, so a change that arrives during sync queues
        // another pass.
        m_syncQueued = false;
        sync();
    });
}

void AddSheet::sync()
{
    // Without an app the sheet counts as desktop and not as TV.
    const bool tv = m_app && m_app->isTv();
    const bool desktop = !m_app || m_app->isDesktop();
    m_paste->setAutofocus(tv);
    if (tv || desktop)
        m_second->set(icons::phone(), L::tr("Отправить с телефона"),
                      L::tr("Наведите камеру телефона на код на экране"));
    else
        m_second->set(icons::qrCode(), L::tr("Сканировать QR-код"), L::tr("Наведите камеру на код подписки"));

    // While busy, every option loses its action and is therefore disabled, so a second import
    // cannot start.
    if (m_busy) {
        for (_Option *o : options())
            o->setOnTap({});
    } else {
        // Each handler captures a guarded pointer, so a tap that arrives after the sheet is
        // destroyed does nothing.
        QPointer<AddSheet> self(this);
        m_paste->setOnTap([self] {
            if (self)
                self->run(self->pasteStep());
        });
        // tv and desktop are captured as they were at this sync. A later app change runs sync
        // again and rebuilds the handlers.
        m_second->setOnTap([self, tv, desktop] {
            if (!self)
                return;
            // An opener set with setSecondOpener wins. Otherwise the remote-import page opens on
            // TV or desktop, and the scanner opens elsewhere.
            Opener open = self->m_secondOpener;
            if (!open && (tv || desktop))
                open = [](QWidget *place, AppController *app) { return openRemoteImport(place, app, false); };
            else if (!open)
                open = [](QWidget *place, AppController *app) { return openScanner(place, app, false); };
            self->run(self->openStep(std::move(open)));
        });
        m_manual->setOnTap([self] {
            if (self)
                self->run(
                    self->openStep([](QWidget *place, AppController *app) { return openManualImport(place, app); }));
        });
    }
    m_spinner->setVisible(m_busy);
    // With no error the line is emptied and hidden.
    m_error->setText(m_errorText.value_or(QString()));
    m_error->setVisible(m_errorText.has_value());
    // The error is the last line: it gets room of its own above the sheet's edge.
    m_inner->layout()->setContentsMargins(20, 0, 20, m_errorText ? 24 + 12 : 24);
    // The sheet takes the content's new height.
    updateGeometry();
}

void AddSheet::run(QCoro::Task<> task)
{
    // The tap returns at once, and the step runs on its own under the given label.
    fireAndForget(std::move(task), "add sheet");
}

void AddSheet::setBusy(bool busy)
{
    // Syncs immediately rather than queuing, so the options are disabled before the import's first
    // await.
    m_busy = busy;
    sync();
}

void AddSheet::setErrorText(std::optional<QString> text)
{
    m_errorText = std::move(text);
    sync();
}

void AddSheet::closeSheet()
{
    // Does nothing when the content is not inside a SheetOverlay.
    if (SheetOverlay *sheet = overlayOf(this))
        sheet->finish();
}

void AddSheet::setAway(bool away)
{
    if (SheetOverlay *sheet = overlayOf(this))
        sheet->setAway(away);
}

QCoro::Task<> AddSheet::pasteStep()
{
    // A second paste during an import is ignored.
    if (m_busy)
        co_return;
    // Surrounding whitespace is trimmed, so a clipboard holding only spaces counts as empty and
    // shows the error instead of importing.
    const QString text = QGuiApplication::clipboard()->text().trimmed();
    if (text.isEmpty()) {
        setErrorText(L::tr("В буфере обмена пусто. Сначала скопируйте ссылку на подписку"));
        co_return;
    }
    co_await importStep(text);
}

QCoro::Task<> AddSheet::openStep(Opener open)
{
    // Ignored while busy or when the opener is empty.
    if (m_busy || !open)
        co_return;
    QPointer<AddSheet> self(this);
    // Pages go on the navigator of the place the sheet was opened from.
    QPointer<QWidget> place = m_place ? m_place.data() : static_cast<QWidget *>(this);
    // The sheet hides while the page is open and returns afterwards, unless the page reports that
    // it already added the subscription.
    setAway(true);
    const std::optional<QString> result = co_await open(place.data(), m_app.data());
    // The await can outlive the sheet; nothing after it may touch members unless self is still
    // alive.
    if (!self)
        co_return;
    const QString text = result.value_or(QString());
    // A page answering "added" has already done the import itself, so the sheet closes without
    // importing again.
    if (text == QLatin1String("added")) {
        closeSheet();
        co_return;
    }
    setAway(false);
    // An empty result or no result (a dismissed page) leaves the sheet shown with no import.
    if (!text.isEmpty())
        co_await importStep(text);
}

QCoro::Task<> AddSheet::importStep(QString text)
{
    // Ignored while busy or when the app is gone.
    if (m_busy || !m_app)
        co_return;
    QPointer<AddSheet> self(this);
    QPointer<AppController> app = m_app;
    // Clears the previous error before going busy, so the sync inside setBusy hides it.
    m_errorText.reset();
    setBusy(true);
    try {
        const bool added = co_await app->importAny(text);
        // The success notice appears only when importAny returns true. The sheet closes whenever
        // it returns without an exception.
        if (added && app)
            app->notifications.success(L::tr("Подписка добавлена"));
        if (self)
            closeSheet();
    } catch (const std::exception &e) {
        if (self)
            m_errorText = failureText(e);
    }
    if (self)
        setBusy(false);
}

// ---- the sheet

QCoro::Task<> showAddSheet(QWidget *place, AppController *app)
{
    // The overlay is parented to place, and the content gets the same place for the pages it
    // opens.
    QPointer<SheetOverlay> sheet = new SheetOverlay(place);
    sheet->setObjectName(QStringLiteral("addSheet"));
    sheet->setContent(new AddSheet(app, place));
    // The result is taken before open() and checked with isDone() before awaiting, so a sheet that
    // finished early does not wait on a signal that was already emitted.
    const auto result = sheet->result();
    sheet->open();
    if (!result->isDone())
        co_await qCoro(result.get(), &OverlayResult::done);
}

} // namespace kiv
