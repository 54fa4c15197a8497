#pragma once
// The background task a host scheduler may run without the window: it
// updates the subscriptions that are due, fetches the remote configuration,
// shows due push messages and the version notice, and sends the usage
// statistics, working only from what the foreground left in the stores.
// Nothing registers or starts it.
#include "core/clock.h"
#include "core/net/http_client.h"

#include <QCoro/QCoroTask>

#include <QList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace kiv::background {

struct BackgroundOptions
{
    std::shared_ptr<Clock> clock = systemClock();
    // None: the shared HTTP client.
    std::shared_ptr<net::HttpClient> httpClient;
    // None: the public DNS-over-HTTPS resolvers.
    std::optional<QList<QUrl>> dohResolvers;
};

// One run of the task; always reports success to the scheduler.
using BackgroundTask = std::function<QCoro::Task<bool>()>;

// The task routine for the host scheduler.
BackgroundTask backgroundDispatcher(BackgroundOptions options = {});
QCoro::Task<bool> runBackgroundTask(BackgroundOptions options);

// Downloads every non-manual subscription whose interval has passed, with the
// stored device headers; stores the list when at least one succeeded.
QCoro::Task<> updateStaleSubscriptions(BackgroundOptions options);
// Fetches and verifies the remote configuration, then push messages, the
// version notice and the statistics.
QCoro::Task<> _remoteTick(BackgroundOptions options);

} // namespace kiv::background
