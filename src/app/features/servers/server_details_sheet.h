#pragma once
// The read-only details of a server whose provider hides its settings, in a
// bottom sheet with a connect button. Built from the row that opened it: a
// latency measured while it is open is not shown.
#include "features/subscription/domain/server.h"

#include <QCoro/QCoroTask>

#include <QString>

#include <optional>

class QWidget;

namespace kiv {

class AppController;

// The "Задержка" line's text for a row's latency.
QString latencyLine(std::optional<qint64> ping);

// Opens the sheet over `place`; ends when it is closed or its button has
// finished the pick (and the connect it starts).
QCoro::Task<> showServerDetails(QWidget *place, AppController *app, Server server, QString subscriptionId,
                                std::optional<qint64> ping);

// The button's action: awaits the pick, then connects naming the server
// unless the pick already did (connected or connecting).
QCoro::Task<> connectPicked(AppController *app, Server server, QString subscriptionId);

} // namespace kiv
