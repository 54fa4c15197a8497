/*
 * A modal layer that covers its parent, which is the nearest notification host or else the window;
 * it dims that parent and animates a panel placed by the subclass. open registers the overlay in a
 * process-wide list and an application event filter. finish removes both at once, releases input,
 * completes the shared result and deletes the overlay after the exit animation. topmost reads the
 * list newest first, and the focus filter uses it so that only the topmost open overlay pulls
 * focus back.
 */
#include "core/widgets/overlay.h"

#include "core/widgets/notification_host.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>

namespace kiv {

namespace {

QList<QPointer<Overlay>> &openOverlays()
{
    // Kept in open order. The guarded pointers turn null if an overlay is destroyed without
    // finishing.
    static QList<QPointer<Overlay>> list;
    return list;
}

QWidget *hostFor(QWidget *place)
{
    if (auto *host = NotificationHost::find(place))
        return host;
    return place ? place->window() : nullptr;
}

} // namespace

Overlay::Overlay(QWidget *place) : QWidget(hostFor(place))
{
    // Clicks on the barrier do not propagate to the host behind it.
    setAttribute(Qt::WA_NoMousePropagation);
    // Taken only by focusFirst: a click on the barrier must not move the focus.
    setFocusPolicy(Qt::NoFocus);
    hide();
    m_anim.setDuration(200);
    m_anim.setEasingCurve(QEasingCurve::OutCubic);
    connect(&m_anim, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_progress = v.toDouble();
        placePanel(m_progress);
        update();
    });
    // Deletion waits for the exit animation after finish. The end of the entry animation does
    // nothing.
    connect(&m_anim, &QVariantAnimation::finished, this, [this] {
        if (m_finished)
            deleteLater();
    });
    // Watches the parent's resizes so the overlay keeps covering it.
    if (parentWidget())
        parentWidget()->installEventFilter(this);
}

Overlay::~Overlay()
{
    openOverlays().removeAll(this);
    qApp->removeEventFilter(this);
    // Completes the result even when the overlay is destroyed without finish. A second finish on
    // the result does nothing.
    m_result->finish();
}

Overlay *Overlay::topmost(const QWidget *host)
{
    auto &list = openOverlays();
    for (auto it = list.rbegin(); it != list.rend(); ++it)
        if (*it && !(*it)->m_finished && (!host || (*it)->parentWidget() == host))
            return *it;
    return nullptr;
}

void Overlay::open()
{
    // A second open is ignored, so the overlay is never listed or filtered twice.
    if (m_opened)
        return;
    m_opened = true;
    fitToParent();
    openOverlays().append(this);
    qApp->installEventFilter(this);
    show();
    raise();
    // The overlay is raised above the page first, and then the banners are put back on top of it.
    if (auto *host = qobject_cast<NotificationHost *>(parentWidget()))
        host->raiseNotices();
    // The panel starts at its closed position before animating to 1.
    placePanel(0.0);
    animateTo(1.0);
    focusFirst();
}

void Overlay::focusFirst()
{
    if (QWidget *p = panel())
        p->setFocus(Qt::OtherFocusReason);
    else
        setFocus(Qt::OtherFocusReason);
}

void Overlay::finish()
{
    if (m_finished)
        return;
    m_finished = true;
    openOverlays().removeAll(this);
    qApp->removeEventFilter(this);
    // Input goes back to the page at once; the panel animates away.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    if (QWidget *focus = QApplication::focusWidget(); focus && isAncestorOf(focus))
        focus->clearFocus();
    Q_EMIT finished();
    m_result->finish();
    // An overlay that was never shown, or is fully closed, is deleted at once. Otherwise the
    // finished handler deletes it after it animates to 0.
    if (!isVisible() || m_progress <= 0.0)
        deleteLater();
    else
        animateTo(0.0);
}

void Overlay::dismiss()
{
    finish();
}

void Overlay::animateTo(double target)
{
    m_anim.stop();
    m_anim.setStartValue(m_progress);
    m_anim.setEndValue(target);
    m_anim.start();
}

void Overlay::fitToParent()
{
    if (parentWidget())
        setGeometry(parentWidget()->rect());
}

void Overlay::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // The modal barrier: black at 54 %, faded with the panel.
    p.fillRect(rect(), QColor(0, 0, 0, int(138 * m_progress)));
}

void Overlay::mousePressEvent(QMouseEvent *event)
{
    event->accept();
    if (m_finished)
        return;
    QWidget *p = panel();
    // Presses on the panel area are swallowed here, and only presses on the barrier may dismiss.
    if (p && p->geometry().contains(event->position().toPoint()))
        return;
    if (m_dismissible)
        dismiss();
}

void Overlay::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        // Escape is consumed even when the overlay is not dismissible, so it never reaches the
        // page.
        if (m_dismissible && !m_finished)
            dismiss();
        return;
    }
    QWidget::keyPressEvent(event);
}

void Overlay::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placePanel(m_progress);
}

bool Overlay::eventFilter(QObject *watched, QEvent *event)
{
    // Returns false so that the parent still handles its own resize.
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        fitToParent();
        return false;
    }
    // Keep the keyboard inside the topmost overlay: the page under it is modal.
    if (event->type() == QEvent::FocusIn && topmost(nullptr) == this && !m_finished) {
        auto *w = qobject_cast<QWidget *>(watched);
        // Focus moving to another widget in this window, outside this overlay and outside any
        // banner, is sent back. The call is queued so the current focus change completes first.
        if (w && w != this && !isAncestorOf(w) && w->window() == window() && !NoticeBanner::holds(w))
            QMetaObject::invokeMethod(this, &Overlay::focusFirst, Qt::QueuedConnection);
    }
    return false;
}

} // namespace kiv
