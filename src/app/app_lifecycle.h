#pragma once
// The application's lifecycle as the screens see it: "resumed" when the
// application became active again, "hidden" when the main window was hidden or
// minimised. A focus loss alone is neither. Leaving the program is asked for
// here too, so that every way out (the tray's Exit, an update's installer)
// takes the same stop and wait for store writes.
#include <QObject>

namespace kiv {

class AppLifecycle : public QObject
{
    Q_OBJECT
public:
    static AppLifecycle *instance();

    void requestExit() { Q_EMIT exitRequested(); }

Q_SIGNALS:
    void resumed();
    void hidden();
    void exitRequested();
};

} // namespace kiv
