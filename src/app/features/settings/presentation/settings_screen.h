#pragma once
// The settings home and its pages.
#include <QCoro/QCoroTask>

class QWidget;

namespace kiv {

class AppController;

// Pushes the settings screen on the navigator of `place`; ends when it is closed.
QCoro::Task<> openSettings(QWidget *place, AppController *app);

} // namespace kiv
