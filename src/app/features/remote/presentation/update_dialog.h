#pragma once
// The update offer: download, check and start the installer.
#include "features/remote/remote_config.h"

#include <QCoro/QCoroTask>

class QWidget;

namespace kiv {

class AppController;

// Shows the update dialog over `place` unless one is open; ends when it closes.
QCoro::Task<> showUpdateDialog(QWidget *place, AppController *app, RemoteRelease release);

} // namespace kiv
