#pragma once
// A clock the test moves by hand; sleepers resume when their time has come.
#include "core/clock.h"

#include <QCoro/QCoroSignal>
#include <QObject>

#include <map>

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
        while (m_mono < until)
            co_await qCoro(&m_signal, &FakeClockSignal::advanced);
    }
    // Moves both clocks forward and wakes the sleepers that are due.
    void advance(qint64 ms)
    {
        m_now += ms;
        m_mono += ms;
        Q_EMIT m_signal.advanced();
    }
    void setWall(qint64 ms) { m_now = ms; }

private:
    qint64 m_now;
    qint64 m_mono = 0;
    FakeClockSignal m_signal;
};

} // namespace kiv::test
