#pragma once
// The camera page that reads a QR code: a subscription, or a hand-off target in tv mode.
#include <QCoro/QCoroTask>

#include <QString>

#include <optional>

class QWidget;

namespace kiv {

class AppController;

// Pushes the scanner: the accepted code's text, "added" after its manual
// entry added something, or none when closed.
QCoro::Task<std::optional<QString>> openScanner(QWidget *place, AppController *app, bool tv);

} // namespace kiv
