#pragma once
// A 44-pixel round button holding one icon; the label is for screen readers.
#include "core/widgets/icons.h"

#include <QAbstractButton>

namespace kiv {

class RoundIconButton : public QAbstractButton
{
    Q_OBJECT
public:
    RoundIconButton(Icon icon, QString label, std::function<void()> onTap, QWidget *parent = nullptr);
    void setIcon(Icon icon);
    QSize sizeHint() const override { return QSize(44, 44); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Icon m_icon;
    std::function<void()> m_onTap;
};

} // namespace kiv
