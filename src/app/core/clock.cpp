/*
 * Supplies the real clock and the default way any clock turns a sleep into a timer that can be
 * called off. The base startTimer pairs a SleepTimer handle with a detached fireAfterSleep
 * coroutine; both share one flag, which the handle clears when it is dropped. SystemClock replaces
 * that default with a QTimer owned by the handle. systemClock hands every caller the same
 * SystemClock.
 */
#include "core/clock.h"

#include "core/async.h"

#include <QCoro/QCoroTimer>
#include <QDateTime>
#include <QElapsedTimer>
#include <QTimer>

#include <chrono>

namespace kiv {

namespace {

// On top of sleep: the sleep runs to its end, but a dropped handle turns the
// call into nothing.
class SleepTimer final : public Clock::Timer
{
public:
    // The coroutine holds its own copy of this shared flag, so it can still read the flag after
    // the handle is gone.
    ~SleepTimer() override { *m_alive = false; }
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

QCoro::Task<> fireAfterSleep(Clock *clock, qint64 ms, std::shared_ptr<bool> alive, std::function<void()> onFire)
{
    co_await clock->sleep(ms);
    // The sleep always runs to its end; a dropped handle only skips the callback.
    if (*alive)
        onFire();
}

class QtTimer final : public Clock::Timer
{
public:
    QtTimer(qint64 ms, std::function<void()> onFire)
    {
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, [onFire = std::move(onFire)] { onFire(); });
        // Negative delays are clamped, so -5 behaves as 0 and fires on the next pass of the event
        // loop.
        m_timer.start(std::chrono::milliseconds(std::max<qint64>(0, ms)));
    }

private:
    // The handle owns the QTimer, so dropping the handle destroys the timer and its connection,
    // and onFire cannot run afterwards.
    QTimer m_timer;
};

class SystemClock final : public Clock
{
public:
    // monotonicMs counts from this construction, not from any system-wide origin.
    SystemClock() { m_mono.start(); }
    qint64 nowMs() const override { return QDateTime::currentMSecsSinceEpoch(); }
    qint64 monotonicMs() const override { return m_mono.elapsed(); }
    QCoro::Task<> sleep(qint64 ms) override
    {
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(std::chrono::milliseconds(std::max<qint64>(0, ms)));
        co_await timer;
    }
    std::unique_ptr<Timer> startTimer(qint64 ms, std::function<void()> onFire) override
    {
        return std::make_unique<QtTimer>(ms, std::move(onFire));
    }

private:
    QElapsedTimer m_mono;
};

} // namespace

// This is the default for clocks that do not override it; SystemClock does override it.
std::unique_ptr<Clock::Timer> Clock::startTimer(qint64 ms, std::function<void()> onFire)
{
    auto timer = std::make_unique<SleepTimer>();
    fireAndForget(fireAfterSleep(this, ms, timer->m_alive, std::move(onFire)), "clock timer");
    return timer;
}

std::shared_ptr<Clock> systemClock()
{
    // This is a function-local static, so it is built once, and thread-safely, on the first call.
    static const std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
    return clock;
}

} // namespace kiv
