/*
 * Builds the cards shown for an offered update and a visible announcement. RemoteCards reads both
 * from the controller, folds them into one string and replaces its RemoteCard children only when
 * that string changes. Rebuilds triggered by the controller's changed signal are coalesced onto
 * the event loop. Each RemoteCard paints its icon, optional title and wrapped text itself and
 * sizes by height for width. It runs its tap on a left click released inside it or on an
 * activation key, and an optional CloseButton runs its close action.
 */
#include "features/remote/presentation/remote_cards.h"

#include "app_controller.h"
#include "core/async.h"
#include "core/i18n/l.h"
#include "core/theme/app_colors.h"
#include "core/theme/app_radii.h"
#include "core/widgets/activation.h"
#include "core/widgets/text_paint.h"
#include "features/remote/presentation/update_dialog.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>

namespace kiv {

namespace {

// Card padding and icon metrics in pixels; textWidth, heightForWidth, closeRect and paintEvent all
// take their geometry from them.
constexpr int kLeft = 16;
constexpr int kTop = 12;
constexpr int kRight = 8;
constexpr int kBottom = 12;
constexpr int kIcon = 20;
constexpr int kIconGap = 12;
constexpr int kClose = 18;
// The close icon's touch area around its 18-pixel drawing.
constexpr int kCloseBox = 32;
// Empty band below each card's painted body, giving the space between stacked cards; it counts in
// the height but lies outside the tap area.
constexpr int kGapAfter = 12;
constexpr TextStyle kTitleStyle{16, 500, 0.0, 1.35, false};
constexpr TextStyle kTextStyle{14, 400, 0.0, 1.45, false};

// The close glyph in its touch area.
class CloseButton : public QAbstractButton
{
public:
    explicit CloseButton(QWidget *parent) : QAbstractButton(parent)
    {
        setObjectName(QStringLiteral("cardClose"));
        const QString label = L::tr("Закрыть");
        setAccessibleName(label);
        setToolTip(label);
        setFocusPolicy(Qt::StrongFocus);
        setAttribute(Qt::WA_Hover);
        setCursor(Qt::PointingHandCursor);
        setFixedSize(kCloseBox, kCloseBox);
    }

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        // activateOnKey is tried first, and keys it leaves go to the button's usual handling.
        if (!activateOnKey(this, event))
            QAbstractButton::keyPressEvent(event);
    }
    void paintEvent(QPaintEvent *) override
    {
        const AppColors c = AppColors::of(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Hover or press draws the pressed fill, while focus alone draws a faint accent disc, so
        // keyboard focus shows without a pointer.
        if (isDown() || underMouse() || hasFocus()) {
            p.setPen(Qt::NoPen);
            p.setBrush(hasFocus() && !isDown() && !underMouse() ? withOpacity(c.accent, 0.28) : c.pressed);
            p.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
        }
        const QPointF centre = QRectF(rect()).center();
        icons::close()(p, QRectF(centre.x() - kClose / 2.0, centre.y() - kClose / 2.0, kClose, kClose),
                       c.textSecondary);
    }
};

} // namespace

RemoteCard::RemoteCard(Icon icon, ColourRole iconColour, std::optional<QString> title, QString text,
                       std::function<void()> onTap, std::function<void()> onClose, QWidget *parent)
    : QWidget(parent), m_icon(std::move(icon)), m_iconColour(std::move(iconColour)), m_title(std::move(title)),
      m_text(std::move(text)), m_onTap(std::move(onTap)), m_onClose(std::move(onClose))
{
    setAttribute(Qt::WA_Hover);
    setMouseTracking(true);
    if (m_onTap)
        setCursor(Qt::PointingHandCursor);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // With a title, the accessible name reads "title. text".
    setAccessibleName(m_title ? *m_title + QStringLiteral(". ") + m_text : m_text);
    // Reached by the keyboard like any control; Enter, Space or Select is the tap.
    setFocusPolicy(Qt::StrongFocus);
    if (m_onClose) {
        auto *close = new CloseButton(this);
        // The close action is called through a copy that holds its own captures for the whole
        // call, whatever the call does to the card.
        connect(close, &QAbstractButton::clicked, this, [this] {
            if (m_onClose) {
                const auto onClose = m_onClose;
                onClose();
            }
        });
        m_close = close;
        // Placed now and again on each resize, because closeRect depends on the width.
        m_close->setGeometry(closeRect());
    }
}

double RemoteCard::textWidth(int width) const
{
    const int closeSpace = m_onClose ? kCloseBox : 0;
    // Room left for text beside the icon; without a close box, 8 more pixels are kept. Width 400
    // gives 312 with a close button and 336 without, and the result is never below 1.
    return std::max(1, width - kLeft - kIcon - kIconGap - kRight - closeSpace - (m_onClose ? 0 : 8));
}

int RemoteCard::heightForWidth(int width) const
{
    const double w = textWidth(width);
    double h = 0;
    if (m_title)
        h += text::wrappedHeight(*m_title, kTitleStyle, w) + 2;
    h += text::wrappedHeight(m_text, kTextStyle, w);
    // The text area is at least as tall as the icon, or 24 pixels with a close button, so the
    // button fits. Example: one 20-pixel line with a close button gives 24 + 12 + 12 + 12 = 60.
    h = std::max<double>(h, std::max(kIcon, m_onClose ? kCloseBox - 8 : 0));
    return int(std::ceil(h)) + kTop + kBottom + kGapAfter;
}

QSize RemoteCard::sizeHint() const
{
    const int w = width() > 0 ? width() : 400;
    return QSize(w, heightForWidth(w));
}

QSize RemoteCard::minimumSizeHint() const
{
    return QSize(120, heightForWidth(width() > 0 ? width() : 400));
}

QRect RemoteCard::closeRect() const
{
    if (!m_onClose)
        return {};
    const int right = width() - kRight;
    // The box starts 4 pixels past the text's right edge and 6 above the top padding; at width 400
    // it spans x 364..396 and y 6..38.
    return QRect(right - kCloseBox + 4, kTop - 6, kCloseBox, kCloseBox);
}

void RemoteCard::paintEvent(QPaintEvent *)
{
    const AppColors c = AppColors::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The painted card stops kGapAfter above the bottom, and the pressed fill shows only on a
    // tappable card.
    const QRectF card(0, 0, width(), height() - kGapAfter);
    p.setPen(QPen(c.border, 0.5));
    p.setBrush(m_pressed && m_onTap ? c.pressed : c.surface);
    p.drawRoundedRect(card.adjusted(0.25, 0.25, -0.25, -0.25), AppRadii::cardAll, AppRadii::cardAll);

    m_icon(p, QRectF(kLeft, kTop, kIcon, kIcon), m_iconColour(c));
    const double x = kLeft + kIcon + kIconGap;
    const double w = textWidth(width());
    double y = kTop;
    if (m_title) {
        const double th = text::wrappedHeight(*m_title, kTitleStyle, w);
        text::paintWrapped(p, QRectF(x, y, w, th), *m_title, kTitleStyle, c.textPrimary);
        y += th + 2;
    }
    const double bh = text::wrappedHeight(m_text, kTextStyle, w);
    // Without a title the text takes the primary colour; under a title it takes the secondary one.
    text::paintWrapped(p, QRectF(x, y, w, bh), m_text, kTextStyle, m_title ? c.textSecondary : c.textPrimary);
    if (hasFocus()) {
        p.setPen(QPen(withOpacity(c.accent, 0.28), 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(card.adjusted(1, 1, -1, -1), AppRadii::cardAll - 1, AppRadii::cardAll - 1);
    }
}

void RemoteCard::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_close)
        m_close->setGeometry(closeRect());
}

void RemoteCard::keyPressEvent(QKeyEvent *event)
{
    if (isActivationKey(event->key()) && m_onTap) {
        event->accept();
        // An auto-repeated key is still accepted, but only the first press runs the tap, so
        // holding Enter opens it once.
        if (!event->isAutoRepeat()) {
            const auto onTap = m_onTap;
            onTap();
        }
        return;
    }
    QWidget::keyPressEvent(event);
}

void RemoteCard::focusInEvent(QFocusEvent *event)
{
    QWidget::focusInEvent(event);
    // Repaints so the focus ring appears or goes; focusOutEvent does the same.
    update();
}

void RemoteCard::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    update();
}

void RemoteCard::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_pressed = true;
    update();
}

void RemoteCard::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_pressed || event->button() != Qt::LeftButton)
        return;
    m_pressed = false;
    update();
    const QPoint at = event->position().toPoint();
    // The tap runs only if the button is released inside the painted card, not in the gap; a
    // release elsewhere just clears the press.
    if (m_onTap && QRect(0, 0, width(), height() - kGapAfter).contains(at))
        m_onTap();
}

void RemoteCard::leaveEvent(QEvent *)
{
    // Dropping the press here means a press dragged out of the card never taps.
    m_pressed = false;
    update();
}

RemoteCards::RemoteCards(AppController *app, QWidget *parent) : QWidget(parent), m_app(app)
{
    setObjectName(QStringLiteral("remoteCards"));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    if (m_app)
        connect(m_app, &AppController::changed, this, &RemoteCards::scheduleRebuild);
    rebuild();
}

QList<RemoteCard *> RemoteCards::cards() const
{
    // Only direct children count, and cards being deleted have already lost their parent.
    return findChildren<RemoteCard *>(Qt::FindDirectChildrenOnly);
}

void RemoteCards::scheduleRebuild()
{
    // Many changes make one rebuild, and never while a card's click runs.
    if (m_pending)
        return;
    m_pending = true;
    QTimer::singleShot(0, this, [this] {
        m_pending = false;
        rebuild();
    });
}

void RemoteCards::rebuild()
{
    // What the cards would show and what their taps hold; the same cards stay.
    QString shown;
    // Even the rollout, which no card shows, is part of the key, so a change to it replaces the
    // cards.
    if (m_app) {
        if (const auto release = m_app->availableUpdate()) {
            const QStringList parts{release->version,
                                    release->minVersion,
                                    release->url,
                                    release->notes,
                                    release->sha256,
                                    QString::number(release->rollout),
                                    m_app->updateRequired() ? QStringLiteral("required") : QString()};
            shown += QStringLiteral("update\n") + parts.join(QLatin1Char('\n'));
        }
        if (const auto announcement = m_app->visibleAnnouncement())
            shown += QStringLiteral("\nannouncement\n") + announcement->id + QLatin1Char('\n') + announcement->text +
                     (announcement->warning ? QStringLiteral("\nwarning") : QString());
    }
    // The first call always builds, since m_shown starts without a value.
    if (m_shown && *m_shown == shown)
        return;
    m_shown = shown;
    ++m_builds;
    for (RemoteCard *card : cards()) {
        m_layout->removeWidget(card);
        card->hide();
        // Unparenting takes the card out of cards() at once, and deleteLater frees it only after
        // control returns to the event loop.
        card->setParent(nullptr);
        card->deleteLater();
    }

    if (!m_app)
        return;
    // The actions hold guarded pointers, so a tap after the controller or this widget is gone does
    // nothing.
    QPointer<AppController> app = m_app;
    QPointer<RemoteCards> self(this);
    if (const auto release = m_app->availableUpdate()) {
        const bool required = m_app->updateRequired();
        const QString title =
            required ? L::tr("Обновите приложение") : L::trf("Доступна версия {0}", {release->version});
        const QString text = !release->notes.isEmpty() ? release->notes
                             : required ? L::tr("В этой версии могут не работать подключения")
                                        : L::tr("Нажмите, чтобы установить");
        // The tap keeps its own copy of the release the card showed.
        const RemoteRelease offer = *release;
        auto onTap = [self, app, offer] {
            if (self && app)
                fireAndForget(showUpdateDialog(self, app, offer), "update dialog");
        };
        std::function<void()> onClose;
        // A required update gets no close button, so its card cannot be dismissed.
        if (!required) {
            onClose = [app, offer] {
                if (app)
                    fireAndForget(app->dismissUpdate(offer.version), "dismiss update");
            };
        }
        auto *card = new RemoteCard(
            icons::download(), [](const AppColors &c) { return c.accent; }, title, text, onTap, onClose, this);
        card->setObjectName(QStringLiteral("updateCard"));
        m_layout->addWidget(card);
    }
    if (const auto announcement = m_app->visibleAnnouncement()) {
        const QString id = announcement->id;
        const bool warning = announcement->warning;
        // Announcements are never tappable. A warning gets the warning icon in the danger colour
        // and others the info icon in the secondary colour; closing dismisses by id.
        auto *card = new RemoteCard(
            warning ? icons::warning() : icons::info(),
            [warning](const AppColors &c) { return warning ? c.danger : c.textSecondary; }, std::nullopt,
            announcement->text, {},
            [app, id] {
                if (app)
                    fireAndForget(app->dismissAnnouncement(id), "dismiss announcement");
            },
            this);
        card->setObjectName(QStringLiteral("announcementCard"));
        m_layout->addWidget(card);
    }
    updateGeometry();
}

} // namespace kiv
