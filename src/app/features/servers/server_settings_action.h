#pragma once
// A row's settings action: the read-only details sheet when the provider
// hides server settings, else the server editor.
#include "features/subscription/domain/server.h"

#include <QCoro/QCoroTask>

#include <optional>

class QWidget;

namespace kiv {

class AppController;

QCoro::Task<> openServerSettings(QWidget *place, AppController *app, Server server, QString subscriptionId,
                                 std::optional<qint64> ping);

} // namespace kiv
