#pragma once
// A frosted-glass panel: what lies under it is blurred, then tinted with the
// surface. The widget leaves a margin around the panel for its shadow.
#include <QWidget>

namespace kiv {

class Frosted : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kShadowMargin = 24;

    explicit Frosted(QWidget *child = nullptr, double radius = 28, QWidget *parent = nullptr);
    void setChild(QWidget *child);
    QWidget *child() const { return m_child; }
    // The panel inside the widget (the widget less the shadow margin).
    QRect panelRect() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QImage backdrop() const;

    QWidget *m_child = nullptr;
    double m_radius;
};

} // namespace kiv
