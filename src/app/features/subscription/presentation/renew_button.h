#pragma once
// The renewal card's full-width gradient button; pressing shrinks it a little.
#include <QAbstractButton>
#include <QVariantAnimation>

#include <functional>

namespace kiv {

class RenewButton : public QAbstractButton
{
    Q_OBJECT
public:
    static constexpr int kHeight = 48;
    static constexpr int kPressMs = 120;
    static constexpr double kPressedScale = 0.95;

    RenewButton(bool critical, std::function<void()> action, QWidget *parent = nullptr);

    bool isCritical() const { return m_critical; }
    QString label() const;
    // The size as drawn now, 1 at rest.
    double currentScale() const { return m_scale; }
    QVariantAnimation *pressAnimation() { return &m_press; }
    // The pill as drawn now, in this widget's coordinates.
    QRectF pill() const;
    // The two ends of the gradient.
    std::pair<QColor, QColor> colours() const;

    QSize sizeHint() const override { return QSize(300, kHeight); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void setPressed(bool pressed);

    bool m_critical;
    std::function<void()> m_action;
    bool m_pressedState = false;
    double m_scale = 1.0;
    QVariantAnimation m_press;
};

} // namespace kiv
