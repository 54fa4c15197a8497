#include "core/clock.h"

#include <QCoro/QCoroTimer>
#include <QDateTime>
#include <QElapsedTimer>
#include <QTimer>

#include <chrono>

namespace kiv {

namespace {

class SystemClock final : public Clock
{
public:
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

private:
    QElapsedTimer m_mono;
};

} // namespace

std::shared_ptr<Clock> systemClock()
{
    static const std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
    return clock;
}

} // namespace kiv
