#pragma once
// A clock the test moves by hand; sleepers resume when their time has come.
#include "core/clock.h"

#include <QCoro/QCoroSignal>
#include <QObject>

#include <map>
#include <memory>
#include <vector>

namespace kiv::test {

class FakeClockSignal : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    void advanced();
};

class FakeClock final : public Clock
{
public:
    explicit FakeClock(qint64 startMs = 1'700'000'000'000) : m_now(startMs) {}
    qint64 nowMs() const override { return m_now; }
    qint64 monotonicMs() const override { return m_mono; }
    QCoro::Task<> sleep(qint64 ms) override
    {
        const qint64 until = m_mono + std::max<qint64>(0, ms);
        const Sleeping counted(m_sleepers);
        while (m_mono < until)
            co_await qCoro(&m_signal, &FakeClockSignal::advanced);
    }
    // Timers of their own, not sleeping coroutines: a timer called off is gone
    // at once, with whatever its action holds.
    std::unique_ptr<Timer> startTimer(qint64 ms, std::function<void()> onFire) override
    {
        auto pending = std::make_shared<Pending>();
        pending->at = m_mono + std::max<qint64>(0, ms);
        pending->onFire = std::move(onFire);
        m_timers.push_back(pending);
        return std::make_unique<FakeTimer>(pending);
    }
    // Moves both clocks forward and wakes the sleepers and timers that are due.
    void advance(qint64 ms)
    {
        m_now += ms;
        m_mono += ms;
        Q_EMIT m_signal.advanced();
        std::vector<std::shared_ptr<Pending>> due;
        for (auto it = m_timers.begin(); it != m_timers.end();) {
            if (!(*it)->onFire) {
                it = m_timers.erase(it);
            } else if ((*it)->at <= m_mono) {
                due.push_back(*it);
                it = m_timers.erase(it);
            } else {
                ++it;
            }
        }
        for (const auto &p : due)
            if (auto fire = std::exchange(p->onFire, nullptr))
                fire();
    }
    void setWall(qint64 ms) { m_now = ms; }
    // Sleeps not yet over and timers neither due nor called off: what would
    // still be waiting if the program ended now.
    int waiting() const
    {
        int n = *m_sleepers;
        for (const auto &t : m_timers)
            n += t->onFire ? 1 : 0;
        return n;
    }

private:
    struct Pending
    {
        qint64 at = 0;
        std::function<void()> onFire;
    };
    class FakeTimer final : public Timer
    {
    public:
        explicit FakeTimer(std::shared_ptr<Pending> p) : m_pending(std::move(p)) {}
        ~FakeTimer() override { m_pending->onFire = nullptr; }

    private:
        std::shared_ptr<Pending> m_pending;
    };

    struct Sleeping
    {
        explicit Sleeping(std::shared_ptr<int> n) : count(std::move(n)) { ++*count; }
        ~Sleeping() { --*count; }
        std::shared_ptr<int> count;
    };

    std::vector<std::shared_ptr<Pending>> m_timers;
    std::shared_ptr<int> m_sleepers = std::make_shared<int>(0);
    qint64 m_now;
    qint64 m_mono = 0;
    FakeClockSignal m_signal;
};

} // namespace kiv::test
