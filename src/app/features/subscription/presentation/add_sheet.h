#pragma once
// The add sheet: a subscription from the camera, from another device or typed in.
#include <QCoro/QCoroTask>

class QWidget;

namespace kiv {

class AppController;

// Opens the add sheet over `place`; the wait ends when the sheet closes.
QCoro::Task<> showAddSheet(QWidget *place, AppController *app);

} // namespace kiv
