/*
 * Hosts the sheet's panel in an Overlay, slides it up from the bottom edge by the overlay's
 * progress, and lets the user drag it down to close it. placePanel is the only place the panel's
 * geometry is set. setContent, the drag handlers and layout changes all call it again with the
 * current progress, so the panel follows both the animation and the finger. The drag state in
 * m_dragging, m_dragStart and m_drag is fed by the event filter that the constructor installs on
 * the panel.
 */
#include "core/widgets/bottom_sheet.h"

#include "core/theme/app_colors.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace kiv {

class BottomSheet::Panel : public QWidget
{
public:
    explicit Panel(QWidget *parent) : QWidget(parent)
    {
        setFocusPolicy(Qt::StrongFocus);
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        const QRectF r = rect();
        // The rounded rect reaches 24 pixels below the panel and the clip cuts that part off, so
        // only the two top corners show as rounded.
        path.addRoundedRect(r.adjusted(0, 0, 0, 24), 24, 24);
        p.setClipRect(r);
        p.fillPath(path, AppColors::of(this).surface);
    }
};

BottomSheet::BottomSheet(QWidget *place) : Overlay(place), m_panel(new Panel(this))
{
    m_panel->installEventFilter(this);
}

QWidget *BottomSheet::panel() const
{
    return m_panel;
}

void BottomSheet::setContent(QWidget *content)
{
    if (m_content)
        m_content->deleteLater();
    m_content = content;
    if (content)
        m_panel->layout()->addWidget(content);
    placePanel(progress());
}

void BottomSheet::placePanel(double progress)
{
    const int w = std::min(width(), kMaxWidth);
    const int maxH = int(height() * kMaxHeightShare);
    int h = m_panel->layout()->hasHeightForWidth() ? m_panel->layout()->heightForWidth(w)
                                                   : m_panel->layout()->sizeHint().height();
    // The height stays between 1 and 90% of the overlay's height; for example, an overlay 800 high
    // caps content that asks for 900 at 720.
    h = std::clamp(h, 1, std::max(1, maxH));
    // Progress 1 with no drag puts the panel flush with the bottom; progress 0.5 on a 300-high
    // panel lowers it by 150 pixels.
    const double hidden = (1.0 - progress) * h + m_drag;
    m_panel->setGeometry((width() - w) / 2, height() - h + int(std::round(hidden)), w, h);
}

bool BottomSheet::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_panel && !isFinished()) {
        // Dragging the sheet down (on its own background, not on a control).
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto *e = static_cast<QMouseEvent *>(event);
            if (e->button() == Qt::LeftButton) {
                m_dragging = true;
                m_dragStart = e->globalPosition().y();
            }
            return true;
        }
        case QEvent::MouseMove:
            if (m_dragging) {
                // Only downward travel counts; moving above the press point leaves the sheet where
                // it rests.
                m_drag = std::max(0.0, static_cast<QMouseEvent *>(event)->globalPosition().y() - m_dragStart);
                placePanel(progress());
            }
            return true;
        case QEvent::MouseButtonRelease:
            if (m_dragging) {
                m_dragging = false;
                // A release past 30% of the panel's height closes the sheet, so a 300-high panel
                // needs more than 90 pixels; any shorter drag springs back.
                if (isDismissible() && m_drag > m_panel->height() * 0.3) {
                    dismiss();
                } else {
                    m_drag = 0;
                    placePanel(progress());
                }
            }
            return true;
        case QEvent::LayoutRequest:
            placePanel(progress());
            break;
        default:
            break;
        }
    }
    return Overlay::eventFilter(watched, event);
}

} // namespace kiv
