#pragma once
// A small turning progress circle, shown in place of an action while it runs.
#include <QVariantAnimation>
#include <QWidget>

namespace kiv {

class BusySpinner : public QWidget
{
    Q_OBJECT
public:
    explicit BusySpinner(int size = 16, double stroke = 1.5, QWidget *parent = nullptr);
    QSize sizeHint() const override { return QSize(m_size, m_size); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    int m_size;
    double m_stroke;
    double m_angle = 0;
    QVariantAnimation m_turn;
};

} // namespace kiv
