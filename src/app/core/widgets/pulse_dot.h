/*
 * Declares the status dot widget, whose animation runs only while the widget is shown; isPulsing
 * reports whether that loop is currently running.
 */
#pragma once
// The pulsing green status dot of the connected subscription.
#include <QVariantAnimation>
#include <QWidget>

namespace kiv {

class PulseDot : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kPeriodMs = 1600;

    explicit PulseDot(QWidget *parent = nullptr);
    QSize sizeHint() const override { return QSize(14, 14); }
    bool isPulsing() const { return m_anim.state() == QAbstractAnimation::Running; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QVariantAnimation m_anim;
    // Current phase of the pulse, 0 to 1 across kPeriodMs, which paintEvent reads for halo size
    // and opacity.
    double m_t = 0.0;
};

} // namespace kiv
