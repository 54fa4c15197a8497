#pragma once
// The page that receives a subscription link or a whole backup from another device.
#include <QCoro/QCoroTask>

#include <QString>

#include <optional>

class QWidget;

namespace kiv {

class AppController;

// Pushes the receiver: "added" after something was taken over, none when closed.
QCoro::Task<std::optional<QString>> openRemoteImport(QWidget *place, AppController *app, bool migration);

} // namespace kiv
