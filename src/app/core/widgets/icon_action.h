#pragma once
// A round icon button without visible text: a 19-pixel icon in a 40 x 40 tap
// target with a circular highlight of radius 22. The label is announced to
// screen readers only (no tooltip).
#include "core/widgets/icons.h"

#include <QAbstractButton>

#include <functional>

namespace kiv {

class IconAction : public QAbstractButton
{
    Q_OBJECT
public:
    IconAction(Icon icon, QString label, std::function<void()> onTap, QWidget *parent = nullptr);
    void setIcon(Icon icon);
    void setLabel(const QString &label);
    QSize sizeHint() const override { return QSize(40, 40); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    // Only focus from the keyboard is shown; a page giving itself focus is not.
    bool m_focusShown = false;
    Icon m_icon;
    std::function<void()> m_onTap;
};

} // namespace kiv
