// The start-up baseline: a bare 1120x720 Qt Widgets window. KIV_BENCH_EXIT
// ("first-frame") ends it right after its first paint, as the benchmark build
// of kiv does; without it the window stays up (for the memory figure).
#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>

namespace {

class ExitOnPaint : public QObject
{
protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !m_painted) {
            m_painted = true;
            QTimer::singleShot(0, this, [] {
                std::fflush(nullptr);
                std::_Exit(0);
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool m_painted = false;
};

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("bare"));
    window.setGeometry(100, 100, 1120, 720);
    ExitOnPaint hook;
    if (qgetenv("KIV_BENCH_EXIT") == "first-frame")
        window.installEventFilter(&hook);
    window.show();
    return QApplication::exec();
}
