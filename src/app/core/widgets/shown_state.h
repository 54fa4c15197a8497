#pragma once
// For screens built again when the controller announces a change. While
// connected a change comes every second (the traffic), and a screen torn down
// each time loses the click whose press and release straddle it, the focus
// and its spinners. So a screen builds its widgets anew, compares what they
// would show with what it shows, and keeps its widgets when nothing differs.
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QWidget;

namespace kiv {

// What a freshly built tree of widgets shows, as text: each widget's kind,
// name, accessible name, tool tip, whether it was hidden, the shown state of
// the shared controls (row texts, switch positions, text blocks, labels) and
// every dynamic property (where a widget of a screen keeps what else it shows
// or what a tap on it uses). Two builds that give the same text look and act
// the same.
QString describeShown(const QWidget *root);

// Runs a screen's rebuild after changes: on a later turn of the loop (the
// click that caused the change finishes first), once for many changes, and
// never while a mouse button pressed inside the screen is still down; then
// right after its release.
class RebuildGate : public QObject
{
    Q_OBJECT
public:
    RebuildGate(QWidget *screen, std::function<void()> rebuild);

    void schedule();
    bool pending() const { return m_pending; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void run();

    QPointer<QWidget> m_screen;
    std::function<void()> m_rebuild;
    bool m_pending = false;
    bool m_queued = false;
    bool m_held = false;
};

} // namespace kiv
