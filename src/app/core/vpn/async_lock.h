#pragma once
// Keeps asynchronous steps that must not interleave in order (first come,
// first served), on the one event loop.
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>

#include <QObject>

#include <deque>
#include <memory>

namespace kiv {

class AsyncLockTurn : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    void go();
};

class AsyncLock
{
public:
    QCoro::Task<> lock();
    void unlock();

private:
    bool m_locked = false;
    std::deque<std::shared_ptr<AsyncLockTurn>> m_waiting;
};

} // namespace kiv
