#include "runner/bench_exit.h"

#include "app_controller.h"
#include "root_view.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>

namespace kiv::runner::bench {

namespace {

class ExitHook : public QObject
{
public:
    ExitHook(QWidget *window, bool waitReady) : QObject(window), m_window(window), m_waitReady(waitReady)
    {
        // Opaque content may cover the window itself, so any paint inside it counts.
        qApp->installEventFilter(this);
        if (m_waitReady) {
            if (KivApp *app = KivApp::instance())
                connect(app->app(), &AppController::changed, this, &ExitHook::check);
        }
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !m_painted && watched->isWidgetType() &&
            static_cast<QWidget *>(watched)->window() == m_window) {
            m_painted = true;
            qApp->removeEventFilter(this);
            // After the paint and its flush to the screen.
            QTimer::singleShot(0, this, &ExitHook::check);
        }
        return QObject::eventFilter(watched, event);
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

    QWidget *m_window;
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
