#pragma once
// Injectable time: wall clock, monotonic clock and awaitable sleeps, so tests
// of long timers and throttles run in milliseconds.
#include <QCoro/QCoroTask>

#include <QtGlobal>

#include <functional>
#include <memory>

namespace kiv {

class Clock
{
public:
    virtual ~Clock() = default;
    // Milliseconds since the Unix epoch.
    virtual qint64 nowMs() const = 0;
    // Milliseconds on a clock that never goes back; throttles use it.
    virtual qint64 monotonicMs() const = 0;
    // Completes after `ms` milliseconds of this clock.
    virtual QCoro::Task<> sleep(qint64 ms) = 0;

    // A one-shot timer that can be called off: `onFire` runs after `ms`
    // unless the returned handle is dropped first. Nothing of it outlives the
    // handle on the system clock.
    class Timer
    {
    public:
        virtual ~Timer() = default;
    };
    virtual std::unique_ptr<Timer> startTimer(qint64 ms, std::function<void()> onFire);
};

// The real clocks and a QTimer-based sleep.
std::shared_ptr<Clock> systemClock();

} // namespace kiv
