/*
 * Shows the service's current notice as a banner floating near the top of a host widget that also
 * wraps the page content. NotificationHost listens for the service's changed signal and, in
 * rebuild, sends the old banner out and creates a banner for the new notice. A leaving banner
 * animates out and deletes itself, so two banners can exist for a moment. Each banner's geometry
 * comes from the host width, the entry animation value and an upward swipe offset, and apply works
 * it out again on every change. The host raises the banners again whenever another child is
 * polished, which keeps overlays added later beneath the notice.
 */
#include "core/widgets/notification_host.h"

#include "core/theme/app_colors.h"
#include "core/theme/app_radii.h"
#include "core/widgets/icons.h"
#include "core/widgets/text_paint.h"

#include <QAccessible>
#include <QChildEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace kiv {

namespace {

// Banner metrics in pixels: the padding on each side, the kind icon's square, the gap after the
// icon and the gap before the action label.
constexpr int kPad = 12;
constexpr int kIcon = 18;
constexpr int kIconGap = 12;
constexpr int kActionGap = 8;
constexpr TextStyle kMessageStyle{14, 400, 0.0, 1.45, false};
constexpr TextStyle kActionStyle{14, 500, 0.0, 1.45, false};

// Warnings use the second accent, and any value outside the three kinds falls back to the main
// accent.
QColor kindColour(NotificationKind kind, const AppColors &c)
{
    switch (kind) {
    case NotificationKind::success:
        return c.success;
    case NotificationKind::warning:
        return c.accent2;
    case NotificationKind::error:
        return c.danger;
    }
    return c.accent;
}

// Matches kindColour, and an unlisted kind draws the check icon.
Icon kindIcon(NotificationKind kind)
{
    switch (kind) {
    case NotificationKind::success:
        return icons::check();
    case NotificationKind::warning:
        return icons::warning();
    case NotificationKind::error:
        return icons::error();
    }
    return icons::check();
}

} // namespace

NoticeBanner::NoticeBanner(AppNotificationPtr notice, std::function<void()> dismiss, QWidget *parent)
    : QWidget(parent), m_notice(std::move(notice)), m_dismiss(std::move(dismiss))
{
    setObjectName(QStringLiteral("NoticeBanner"));
    // Screen readers get the message as the name and the action label, if there is one, as the
    // description. These are set once because m_notice is only assigned here.
    setAccessibleName(m_notice->message());
    setAccessibleDescription(m_notice->actionLabel().value_or(QString()));
    m_anim.setDuration(kAnimMs);
    m_anim.setEasingCurve(QEasingCurve::OutCubic);
    // Every animation frame moves and repaints the banner through apply, since both the slide and
    // the opacity come from m_shown.
    connect(&m_anim, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_shown = v.toDouble();
        apply();
    });
    // Only the exit animation deletes the banner. When the entry animation ends, the banner stays
    // in place.
    connect(&m_anim, &QVariantAnimation::finished, this, [this] {
        if (m_leaving)
            deleteLater();
    });
}

bool NoticeBanner::holds(const QWidget *w)
{
    for (; w; w = w->parentWidget())
        if (qobject_cast<const NoticeBanner *>(w))
            return true;
    return false;
}

double NoticeBanner::layMessage(int width) const
{
    // Width left for the message after the padding, icon and gap. For example, a 376-wide banner
    // gives 376 - 24 - 18 - 12 = 322, and an action label then takes its natural width plus 8
    // more.
    double textWidth = width - 2 * kPad - kIcon - kIconGap;
    if (m_notice->actionLabel())
        textWidth -= kActionGap + text::naturalWidth(*m_notice->actionLabel(), kActionStyle);
    // The wrapped layout is cached in the mutable member, so heightFor and paintEvent each refill
    // it for the width they use.
    m_message.set(m_notice->message(), kMessageStyle, textWidth);
    return textWidth;
}

int NoticeBanner::heightFor(int width) const
{
    layMessage(width);
    // A message shorter than the icon still gets the icon's 18 px, and then 12 px of padding above
    // and below.
    const double h = std::max<double>(kIcon, m_message.height());
    return int(std::ceil(h)) + 2 * kPad;
}

void NoticeBanner::place(int hostWidth)
{
    m_hostWidth = hostWidth;
    apply();
}

void NoticeBanner::apply()
{
    // Width is the host width minus a 12 px margin on each side, capped at 520 and never negative.
    // A 400-wide host gives 376 at x 12, and an 800-wide host gives 520 at x 140.
    const int width = std::max(0, std::min(kMaxWidth, m_hostWidth - 2 * kSideMargin));
    const int h = heightFor(width);
    // Slides in from a quarter of its height above its place.
    const double slide = -0.25 * h * (1.0 - m_shown);
    // The vertical position adds the fixed top, the slide and the swipe offset. With h 60 and
    // m_shown 0, the banner starts 15 px higher and fully transparent.
    setGeometry((m_hostWidth - width) / 2, kTop + int(std::round(slide + m_drag)), width, h);
    update();
}

QRect NoticeBanner::actionRect() const
{
    if (!m_notice->actionLabel())
        return QRect();
    // The hit area runs from 4 px left of the label to the banner's right edge, over its full
    // height.
    const int w = int(std::ceil(text::naturalWidth(*m_notice->actionLabel(), kActionStyle)));
    // A little slack around the label makes it easier to hit.
    return QRect(width() - kPad - w - 4, 0, w + kPad + 4, height());
}

void NoticeBanner::enter()
{
    m_leaving = false;
    // Starting from the present m_shown lets a banner that is leaving turn back without a jump.
    m_anim.stop();
    m_anim.setStartValue(m_shown);
    m_anim.setEndValue(1.0);
    m_anim.start();
    show();
    // Announced as an alert, so assistive tools read it without the banner taking focus.
    QAccessibleEvent event(this, QAccessible::Alert);
    QAccessible::updateAccessibility(&event);
}

void NoticeBanner::leave()
{
    // Repeat calls are ignored, so the exit animation is not restarted.
    if (m_leaving)
        return;
    m_leaving = true;
    // Clicks pass through to whatever lies beneath while the banner fades out.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_anim.stop();
    m_anim.setStartValue(m_shown);
    m_anim.setEndValue(0.0);
    m_anim.start();
}

void NoticeBanner::paintEvent(QPaintEvent *)
{
    const AppColors c = AppColors::of(this);
    const QColor kind = kindColour(m_notice->kind(), c);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The whole banner fades with m_shown, clamped to the painter's 0 to 1 opacity range.
    p.setOpacity(std::clamp(m_shown, 0.0, 1.0));
    // Inset by half a pixel so the 1 px border falls on whole pixels.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(box, AppRadii::cardAll, AppRadii::cardAll);
    p.fillPath(shape, c.surface);
    p.save();
    // The 3 px kind stripe on the left is clipped to the rounded shape so that it follows the
    // corners.
    p.setClipPath(shape);
    p.fillRect(QRectF(0, 0, 3, height()), kind);
    p.restore();
    p.setPen(QPen(c.border, 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(shape);

    const double iconTop = (height() - kIcon) / 2.0;
    kindIcon(m_notice->kind())(p, QRectF(kPad, iconTop, kIcon, kIcon), kind);

    const double textLeft = kPad + kIcon + kIconGap;
    if (m_notice->actionLabel()) {
        const double w = text::naturalWidth(*m_notice->actionLabel(), kActionStyle);
        // The action label is right-aligned at its natural width and drawn in the accent colour.
        text::paintLine(p, QRectF(width() - kPad - w, 0, w, height()), *m_notice->actionLabel(), kActionStyle,
                        c.accent);
    }
    const double textWidth = layMessage(width());
    const double textHeight = m_message.height();
    m_message.paint(p, QRectF(textLeft, (height() - textHeight) / 2.0, textWidth, textHeight), c.textPrimary);
}

void NoticeBanner::mousePressEvent(QMouseEvent *event)
{
    // Presses are always accepted, even when ignored, so they never fall through to the page
    // below.
    event->accept();
    if (m_leaving || event->button() != Qt::LeftButton)
        return;
    m_pressed = true;
    // Remembered so that the action runs only when both the press and the release land on it.
    m_pressedAction = actionRect().contains(event->position().toPoint());
    // Global coordinates keep the swipe distance steady while the banner itself moves under the
    // pointer.
    m_pressY = event->globalPosition().y();
}

void NoticeBanner::mouseMoveEvent(QMouseEvent *event)
{
    event->accept();
    if (!m_pressed || m_leaving)
        return;
    // Only an upward swipe moves the banner.
    m_drag = std::min(0.0, event->globalPosition().y() - m_pressY);
    // A swipe of more than 4 px turns the press into a drag and cancels the pending tap on the
    // action.
    if (m_drag < -4)
        m_pressedAction = false;
    apply();
}

void NoticeBanner::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    if (!m_pressed || m_leaving)
        return;
    m_pressed = false;
    // A swipe beyond 30% of the height dismisses the banner, for example 18 px on a 60 px banner.
    // The offset is not reset here, so the banner stays where it was dragged.
    if (m_drag < -0.3 * height()) {
        if (m_dismiss)
            m_dismiss();
        return;
    }
    // A shorter swipe snaps back into place.
    m_drag = 0;
    apply();
    if (m_pressedAction && actionRect().contains(event->position().toPoint())) {
        // Hide first, then act: the action may post a notice of its own.
        const auto onAction = m_notice->onAction();
        if (m_dismiss)
            m_dismiss();
        if (onAction)
            onAction();
    }
}

NotificationHost::NotificationHost(NotificationService *service, QWidget *content, QWidget *parent)
    : QWidget(parent), m_service(service)
{
    setObjectName(QStringLiteral("NotificationHost"));
    setContent(content);
    // Without a service, the host only wraps content and never shows a banner.
    if (m_service)
        connect(m_service, &NotificationService::changed, this, &NotificationHost::rebuild);
    rebuild();
}

void NotificationHost::setContent(QWidget *content)
{
    // The previous content is removed through deleteLater. A null argument installs an empty
    // widget, so m_content is set after this call.
    if (m_content)
        m_content->deleteLater();
    if (!content)
        content = new QWidget;
    m_content = content;
    content->setParent(this);
    content->setGeometry(rect());
    // Lowered so that the banners and overlays, which are its siblings, stay above it.
    content->lower();
    content->show();
}

NotificationHost *NotificationHost::find(const QWidget *place)
{
    for (const QWidget *w = place; w; w = w->parentWidget())
        if (auto *host = qobject_cast<NotificationHost *>(const_cast<QWidget *>(w)))
            return host;
    return nullptr;
}

void NotificationHost::rebuild()
{
    // Compared by pointer, so a service reporting the same notice again leaves the shown banner
    // alone.
    const AppNotificationPtr notice = m_service ? m_service->current() : nullptr;
    if (m_current && m_current->notice() == notice)
        return;
    // The old banner animates out and deletes itself. Once m_current is cleared, resizeEvent still
    // places it, but rebuild no longer tracks it.
    if (m_current)
        m_current->leave();
    m_current = nullptr;
    if (!notice)
        return;
    // The dismiss callback holds a guarded pointer, so a banner that outlives its service does
    // nothing on dismiss.
    QPointer<NotificationService> service = m_service;
    auto *banner = new NoticeBanner(
        notice,
        [service] {
            if (service)
                service->hide();
        },
        this);
    m_current = banner;
    // Placed before enter so that the first frame already has the right geometry.
    banner->place(width());
    raiseNotices();
    banner->enter();
}

void NotificationHost::raiseNotices()
{
    // Keeps childEvent from queuing another raise while this one runs.
    m_raising = true;
    // Leaving banners first, so the current one ends up on top.
    for (auto *banner : findChildren<NoticeBanner *>(Qt::FindDirectChildrenOnly))
        if (banner != m_current)
            banner->raise();
    if (m_current)
        m_current->raise();
    m_raising = false;
}

void NotificationHost::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_content)
        m_content->setGeometry(rect());
    // Leaving banners are placed too, so they slide out from the right position.
    for (auto *banner : findChildren<NoticeBanner *>(Qt::FindDirectChildrenOnly))
        banner->place(width());
}

void NotificationHost::childEvent(QChildEvent *event)
{
    QWidget::childEvent(event);
    // Whatever is added later (a dialog, a sheet) goes under the notice.
    if (event->type() == QEvent::ChildPolished && !m_raising && !qobject_cast<NoticeBanner *>(event->child()))
        QMetaObject::invokeMethod(this, &NotificationHost::raiseNotices, Qt::QueuedConnection);
}

} // namespace kiv
