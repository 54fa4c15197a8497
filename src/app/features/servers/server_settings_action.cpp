/*
 * Finds the subscription by id in the controller. If the controller hides that subscription's
 * settings, the read-only details sheet opens with the given latency; otherwise the server editor
 * opens. Nothing opens when no subscription has that id.
 */
#include "features/servers/server_settings_action.h"

#include "app_controller.h"
#include "features/servers/server_details_sheet.h"
#include "features/servers/server_editor_screen.h"

namespace kiv {

QCoro::Task<> openServerSettings(QWidget *place, AppController *app, Server server, QString subscriptionId,
                                 std::optional<qint64> ping)
{
    const Subscription *sub = nullptr;
    // If ids repeat, the last match wins.
    for (const Subscription &s : std::as_const(app->subscriptions)) {
        if (s.id == subscriptionId)
            sub = &s;
    }
    if (!sub)
        co_return;
    if (app->settingsHidden(*sub)) {
        co_await showServerDetails(place, app, std::move(server), std::move(subscriptionId), ping);
        co_return;
    }
    co_await openServerEditor(place, app, std::move(subscriptionId), std::move(server));
}

} // namespace kiv
