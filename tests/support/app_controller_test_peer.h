#pragma once
// Tests reach the controller's own routines through this peer; screens see
// only its public surface.
#include "app_controller.h"

#include <QCoro/QCoroTask>

#include <QList>

#include <optional>

namespace kiv {

class AppControllerTestPeer
{
public:
    static QCoro::Task<> _save(AppController &c) { return c._save(); }
    static QCoro::Task<std::optional<Server>> _quickBest(AppController &c, QList<Server> pool)
    {
        return c._quickBest(std::move(pool));
    }
    static std::optional<Server> _bestFromPings(const AppController &c, const QList<Server> &pool)
    {
        return c._bestFromPings(pool);
    }
    static std::optional<RemoteRelease> _release(const AppController &c) { return c._release(); }
};

} // namespace kiv
