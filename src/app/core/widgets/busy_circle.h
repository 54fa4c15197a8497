#pragma once
// A turning arc that stands in for an action while it runs: a 16-pixel circle
// (stroke 1.5) in a 40-pixel box, or any size and stroke given.
#include <QVariantAnimation>
#include <QWidget>

namespace kiv {

class BusyCircle : public QWidget
{
    Q_OBJECT
public:
    explicit BusyCircle(int box = 40, double diameter = 16, double stroke = 1.5, QWidget *parent = nullptr);
    // The arc's angle in degrees; the pull indicator sets it while dragging.
    void setAngle(double degrees);
    void setSpinning(bool spinning);
    bool isSpinning() const { return m_spinning; }
    // A disc in the page background under the arc.
    void setDisc(bool disc);

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QVariantAnimation m_turn;
    double m_diameter;
    double m_stroke;
    double m_angle = 0;
    bool m_spinning = true;
    bool m_disc = false;
};

} // namespace kiv
