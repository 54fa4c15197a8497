/*
 * Gives FakeCamera a preview that paints a grey radial gradient over its whole area, and an error
 * setter that announces each change.
 */
#include "fake_camera.h"

#include <QPainter>
#include <QRadialGradient>
#include <QWidget>

namespace kiv::test {

namespace {
class Picture : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        // The centre is 45% across and 40% down, with a radius of 70% of the longer side, so 140
        // for a 200 by 100 preview.
        QRadialGradient light(QPointF(width() * 0.45, height() * 0.4), std::max(width(), height()) * 0.7);
        light.setColorAt(0, QColor(120, 118, 110));
        light.setColorAt(1, QColor(30, 32, 36));
        p.fillRect(rect(), light);
    }
};
} // namespace

QWidget *FakeCamera::createPreview(QWidget *parent)
{
    return new Picture(parent);
}

void FakeCamera::setError(CameraError error)
{
    m_error = error;
    Q_EMIT stateChanged();
}

} // namespace kiv::test
