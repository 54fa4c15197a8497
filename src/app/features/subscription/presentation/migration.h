#pragma once
// Moving this device's whole state to another device, and receiving one.
#include <QCoro/QCoroTask>

class QWidget;

namespace kiv {

class AppController;

QCoro::Task<> sendMigration(QWidget *place, AppController *app);
QCoro::Task<> receiveMigration(QWidget *place, AppController *app);

} // namespace kiv
