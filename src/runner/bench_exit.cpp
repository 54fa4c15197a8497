#include "runner/bench_exit.h"

#include "app_controller.h"
#include "root_view.h"
#include "runner/first_frame.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <limits>

namespace kiv::runner::bench {

namespace {

class ExitHook : public QObject
{
public:
    ExitHook(QWidget *window, bool waitReady) : QObject(window), m_waitReady(waitReady)
    {
        if (m_waitReady) {
            if (KivApp *app = KivApp::instance())
                connect(app->app(), &AppController::changed, this, &ExitHook::check);
        }
        // Only a real paint counts here: no fallback.
        QPointer<ExitHook> self(this);
        afterFirstFrame(
            window,
            [self] {
                if (!self)
                    return;
                self->m_painted = true;
                self->check();
            },
            std::numeric_limits<int>::max());
    }

private:
    void check()
    {
        if (!m_painted)
            return;
        if (m_waitReady) {
            KivApp *app = KivApp::instance();
            if (!app || !app->app()->ready)
                return;
        }
        std::fflush(nullptr);
        std::_Exit(0);
    }

    bool m_waitReady;
    bool m_painted = false;
};

// Records the longest gap between ticks of a short timer.
class StallProbe : public QObject
{
public:
    StallProbe(QObject *parent, int runMs) : QObject(parent)
    {
        m_clock.start();
        m_timer.setTimerType(Qt::PreciseTimer);
        connect(&m_timer, &QTimer::timeout, this, &StallProbe::tick);
        m_timer.start(kTickMs);
        QTimer::singleShot(runMs, this, &StallProbe::finish);
    }

private:
    static constexpr int kTickMs = 2;

    void tick()
    {
        const qint64 now = m_clock.nsecsElapsed();
        if (m_last >= 0 && now - m_last > m_longest)
            m_longest = now - m_last;
        m_last = now;
    }

    void finish()
    {
        tick();
        std::printf("stall_ms=%.3f\n", double(m_longest) / 1e6);
        std::fflush(nullptr);
        std::_Exit(0);
    }

    QElapsedTimer m_clock;
    QTimer m_timer;
    qint64 m_last = -1;
    qint64 m_longest = 0;
};

} // namespace

void installExitHook(QWidget *window)
{
    const QByteArray mode = qgetenv("KIV_BENCH_EXIT");
    if (mode == "first-frame")
        new ExitHook(window, false);
    else if (mode == "ready")
        new ExitHook(window, true);
    const int stallMs = qEnvironmentVariableIntValue("KIV_BENCH_STALL_MS");
    if (stallMs > 0)
        new StallProbe(window, stallMs);
}

} // namespace kiv::runner::bench
