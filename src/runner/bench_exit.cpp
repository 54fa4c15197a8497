/*
 * Benchmark hooks driven by environment variables. installExitHook reads KIV_BENCH_EXIT and
 * attaches an ExitHook to the window. The hook waits for the first real frame, then, depending on
 * the mode, for the controller's ready flag or the first paint inside the widget named serverList.
 * It then prints every startup mark and ends the process. KIV_BENCH_STALL_MS starts a StallProbe
 * after the first frame, which reports the longest gap between 2 ms timer ticks and then exits.
 * KIV_BENCH_TRACE_MS adds a per-gap event list on stderr.
 */
#include "runner/bench_exit.h"

#include "app_controller.h"
#include "core/startup_marks.h"
#include "root_view.h"
#include "runner/first_frame.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QMetaEnum>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

namespace kiv::runner::bench {

namespace {

void printMarksAndExit()
{
    for (int i = 0; i < int(startup::Step::Count); ++i) {
        const auto step = startup::Step(i);
        // A step whose time is zero is left out.
        if (const std::int64_t at = startup::markedAt(step))
            std::printf("mark %s=%lld\n", startup::stepName(step), static_cast<long long>(at));
    }
    std::fflush(nullptr);
    // _Exit skips destructors and atexit handlers and need not flush stdio, hence the flush above.
    std::_Exit(0);
}

bool insideServerList(QObject *watched)
{
    if (!watched->isWidgetType())
        return false;
    // Walks up the parent chain, so a paint in any descendant of serverList counts.
    for (QWidget *w = static_cast<QWidget *>(watched); w; w = w->parentWidget())
        if (w->objectName() == QLatin1String("serverList"))
            return true;
    return false;
}

enum class Until { FirstFrame, Ready, ListShown };

class ExitHook : public QObject
{
public:
    // Parented to the window, so the hook is deleted along with it.
    ExitHook(QWidget *window, Until until) : QObject(window), m_until(until)
    {
        // Only Ready and ListShown need the controller's change signal.
        if (m_until != Until::FirstFrame) {
            if (KivApp *app = KivApp::instance())
                connect(app->app(), &AppController::changed, this, &ExitHook::check);
        }
        // ListShown watches paints of every object, application-wide.
        if (m_until == Until::ListShown)
            qApp->installEventFilter(this);
        // Only a real paint counts here: no fallback.
        QPointer<ExitHook> self(this);
        afterFirstFrame(
            window,
            [self] {
                // The hook may have been deleted with the window before the frame arrives.
                if (!self)
                    return;
                startup::mark(startup::Step::FirstFrame);
                self->m_painted = true;
                // Checked here too because ready may already have been set before the paint.
                self->check();
            },
            std::numeric_limits<int>::max());
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The list's rows are on the screen with the flush after their paint.
        if (event->type() == QEvent::Paint && !m_listPainted && insideServerList(watched)) {
            // The flag and removing the filter make the first matching paint the only one acted
            // on.
            m_listPainted = true;
            qApp->removeEventFilter(this);
            // Deferred to the next event-loop pass, so the mark is taken after this paint has
            // returned.
            QTimer::singleShot(0, this, [] {
                startup::mark(startup::Step::ListShown);
                printMarksAndExit();
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void check()
    {
        // ListShown exits only from eventFilter, never from here.
        if (!m_painted || m_until == Until::ListShown)
            return;
        // Ready needs both the paint and the controller's ready flag, which may arrive in either
        // order.
        if (m_until == Until::Ready) {
            KivApp *app = KivApp::instance();
            if (!app || !app->app()->ready)
                return;
        }
        printMarksAndExit();
    }

    Until m_until;
    bool m_painted = false;
    bool m_listPainted = false;
};

// Records the longest gap between ticks of a short timer. With a trace
// threshold, a gap longer than it is printed with the events that ran in it.
class StallProbe : public QObject
{
public:
    // The qint64 cast matters: 5000 ms is 5,000,000,000 ns, which does not fit in an int.
    StallProbe(QObject *parent, int runMs, int traceMs) : QObject(parent), m_traceNs(qint64(traceMs) * 1000000)
    {
        m_clock.start();
        // A precise timer keeps ticks near 2 ms, so long gaps come from a busy event loop.
        m_timer.setTimerType(Qt::PreciseTimer);
        connect(&m_timer, &QTimer::timeout, this, &StallProbe::tick);
        m_timer.start(kTickMs);
        QTimer::singleShot(runMs, this, &StallProbe::finish);
        if (m_traceNs > 0)
            qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // At most 100000 events are kept per gap; further ones are dropped to bound memory.
        if (m_events.size() < 100000)
            m_events.push_back(
                {m_clock.nsecsElapsed(), watched->metaObject()->className(), watched->objectName(), event->type()});
        return QObject::eventFilter(watched, event);
    }

private:
    static constexpr int kTickMs = 2;

    struct Seen
    {
        qint64 at;
        const char *className;
        QString objectName;
        QEvent::Type type;
    };

    void tick()
    {
        const qint64 now = m_clock.nsecsElapsed();
        // The first tick only sets m_last.
        if (m_last >= 0 && now - m_last > m_longest)
            m_longest = now - m_last;
        if (m_traceNs > 0 && m_last >= 0 && now - m_last > m_traceNs)
            trace(now);
        m_last = now;
        // Cleared on each tick, so a trace covers only the events inside its own gap.
        m_events.clear();
    }

    // Each event's time runs to the next event seen (nested ones split it).
    void trace(qint64 now)
    {
        std::fprintf(stderr, "gap %.1f ms at %.1f ms, %zu events:\n", double(now - m_last) / 1e6, double(m_last) / 1e6,
                     m_events.size());
        std::vector<std::pair<qint64, std::size_t>> spans;
        for (std::size_t i = 0; i < m_events.size(); ++i) {
            // Events at 1, 3 and 10 ms with now at 12 ms give spans of 2, 7 and 2 ms.
            const qint64 end = i + 1 < m_events.size() ? m_events[i + 1].at : now;
            spans.push_back({end - m_events[i].at, i});
        }
        // Longest spans first; only the top 12 are printed.
        std::sort(spans.begin(), spans.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
        for (std::size_t k = 0; k < std::min<std::size_t>(spans.size(), 12); ++k) {
            const Seen &e = m_events[spans[k].second];
            // valueToKey returns null for a type with no name, which is printed as "?".
            const char *type = QMetaEnum::fromType<QEvent::Type>().valueToKey(e.type);
            std::fprintf(stderr, "  %7.2f ms  #%zu %s '%s' %s\n", double(spans[k].first) / 1e6, spans[k].second,
                         e.className, qUtf8Printable(e.objectName), type ? type : "?");
        }
    }

    void finish()
    {
        // A last tick counts the gap up to the end of the run.
        tick();
        std::printf("stall_ms=%.3f\n", double(m_longest) / 1e6);
        std::fflush(nullptr);
        std::_Exit(0);
    }

    QElapsedTimer m_clock;
    QTimer m_timer;
    qint64 m_last = -1;
    qint64 m_longest = 0;
    qint64 m_traceNs;
    std::vector<Seen> m_events;
};

} // namespace

void installExitHook(QWidget *window)
{
    // Any other value, including unset, installs no exit hook.
    const QByteArray mode = qgetenv("KIV_BENCH_EXIT");
    if (mode == "first-frame")
        new ExitHook(window, Until::FirstFrame);
    else if (mode == "ready")
        new ExitHook(window, Until::Ready);
    else if (mode == "list-shown")
        new ExitHook(window, Until::ListShown);
    // Returns 0 when the variable is unset or not a number, which leaves the probe off.
    const int stallMs = qEnvironmentVariableIntValue("KIV_BENCH_STALL_MS");
    if (stallMs > 0) {
        const int traceMs = qEnvironmentVariableIntValue("KIV_BENCH_TRACE_MS");
        // The window may be gone by the time the first frame is reported.
        QPointer<QWidget> place(window);
        afterFirstFrame(
            window,
            [place, stallMs, traceMs] {
                if (place)
                    new StallProbe(place, stallMs, traceMs);
            },
            std::numeric_limits<int>::max());
    }
}

} // namespace kiv::runner::bench
