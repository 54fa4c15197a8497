#pragma once
// The application's lifecycle as the screens see it: "resumed" when the
// application became active again, "hidden" when the main window was hidden or
// minimised. A focus loss alone is neither.
#include <QObject>

namespace kiv {

class AppLifecycle : public QObject
{
    Q_OBJECT
public:
    static AppLifecycle *instance();

Q_SIGNALS:
    void resumed();
    void hidden();
};

} // namespace kiv
