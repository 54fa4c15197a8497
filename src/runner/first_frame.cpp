/*
 * Runs a callback once, either after a window's first paint has reached the screen or after a
 * timeout, whichever comes first. A helper object owned by the window watches every application
 * event for a paint of any widget in that window. When it sees one, it schedules run on the next
 * turn of the event loop. A fallback timer calls the same run, and run fires at most once because
 * it empties the stored callback first.
 */
#include "runner/first_frame.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

namespace kiv::runner {

namespace {

class FirstFrame : public QObject
{
public:
    FirstFrame(QWidget *window, std::function<void()> then, int fallbackMs)
        : QObject(window), m_window(window), m_then(std::move(then))
    {
        // Opaque content covers the window itself, so a paint of any of its widgets counts.
        qApp->installEventFilter(this);
        QTimer::singleShot(fallbackMs, this, &FirstFrame::run);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !m_painted && watched->isWidgetType() &&
            static_cast<QWidget *>(watched)->window() == m_window) {
            m_painted = true;
            qApp->removeEventFilter(this);
            // The paint ends with the flush to the screen.
            QTimer::singleShot(0, this, &FirstFrame::run);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void run()
    {
        // Whichever of the paint path and the fallback timer comes second finds the callback empty
        // and does nothing.
        if (!m_then)
            return;
        qApp->removeEventFilter(this);
        auto then = std::move(m_then);
        m_then = nullptr;
        // deleteLater waits for the event loop, so the object still exists while then() runs.
        deleteLater();
        then();
    }

    QWidget *m_window;
    std::function<void()> m_then;
    bool m_painted = false;
};

} // namespace

void afterFirstFrame(QWidget *window, std::function<void()> then, int fallbackMs)
{
    new FirstFrame(window, std::move(then), fallbackMs);
}

} // namespace kiv::runner
