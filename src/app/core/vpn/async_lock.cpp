#include "core/vpn/async_lock.h"

#include <QMetaObject>

namespace kiv {

QCoro::Task<> AsyncLock::lock()
{
    if (!m_locked) {
        m_locked = true;
        co_return;
    }
    auto turn = std::make_shared<AsyncLockTurn>();
    m_waiting.push_back(turn);
    co_await qCoro(turn.get(), &AsyncLockTurn::go);
}

void AsyncLock::unlock()
{
    if (m_waiting.empty()) {
        m_locked = false;
        return;
    }
    // The lock passes straight to the next waiter, resumed from the loop.
    auto turn = m_waiting.front();
    m_waiting.pop_front();
    QMetaObject::invokeMethod(
        turn.get(), [turn] { Q_EMIT turn->go(); }, Qt::QueuedConnection);
}

} // namespace kiv
