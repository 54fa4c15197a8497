#pragma once
// The keys that activate a focused control: Enter, Space and a remote's
// Select. Every control of ours answers the same three.
#include <QAbstractButton>
#include <QKeyEvent>

namespace kiv {

inline bool isActivationKey(int key)
{
    return key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space || key == Qt::Key_Select;
}

// A button clicks on Enter and Select at once; Space keeps the toolkit's press
// and release. True when the key was taken.
inline bool activateOnKey(QAbstractButton *button, QKeyEvent *event)
{
    const int key = event->key();
    if (key != Qt::Key_Return && key != Qt::Key_Enter && key != Qt::Key_Select)
        return false;
    event->accept();
    if (!event->isAutoRepeat() && button->isEnabled())
        button->click();
    return true;
}

} // namespace kiv
