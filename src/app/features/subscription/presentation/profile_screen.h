#pragma once
// The subscription profile: one card per subscription with its usage and actions.
#include <QCoro/QCoroTask>

class QWidget;

namespace kiv {

class AppController;

// Pushes the profile on the navigator of `place`; ends when it is closed.
QCoro::Task<> openProfile(QWidget *place, AppController *app);

} // namespace kiv
