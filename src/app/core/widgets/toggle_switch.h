#pragma once
// An on/off switch that shows the value it is given and reports taps; the
// owner decides the new value.
#include <QAbstractButton>

#include <functional>

namespace kiv {

class ToggleSwitch : public QAbstractButton
{
    Q_OBJECT
public:
    explicit ToggleSwitch(bool value = false, QWidget *parent = nullptr);
    void setValue(bool value);
    bool value() const { return m_value; }
    QSize sizeHint() const override { return QSize(52, 32); }

Q_SIGNALS:
    // The value the user asked for: the negation of the shown one.
    void changeRequested(bool value);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_value;
};

} // namespace kiv
