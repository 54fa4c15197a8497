#pragma once
// The top of the application: KivApp holds the one controller, builds the
// theme from the setting and the provider's colours, and shows the notice
// host over the navigator; RootState, the navigator's home page, starts the
// controller, follows the lifecycle, answers the controller's events and asks
// the two consent questions.
#include "core/clock.h"
#include "core/theme/theme.h"
#include "features/dashboard/dashboard_screen.h"
#include "features/remote/remote_config.h"
#include "features/subscription/domain/subscription.h"

#include <QCoro/QCoroTask>

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

namespace kiv {

class AppController;
class Navigator;
class NotificationHost;

struct KivAppOptions
{
    std::shared_ptr<Clock> clock = systemClock();
    // Ends the process; the real one leaves the event loop with the code.
    std::function<void(int code)> exit;
    // Whether the desktop prefers dark, for the "system" theme.
    std::function<bool()> systemPrefersDark;
    // The longest wait for store writes under way before leaving.
    int exitSaveWaitMs = 5000;
    // The pages the controller's events open; the real ones unless a test swaps them.
    std::function<QCoro::Task<>(QWidget *place, AppController *app, RemoteRelease release)> updateDialog;
    std::function<QCoro::Task<std::optional<QString>>(QWidget *place, AppController *app)> manualImport;
    // The controller starts only when start() is called, so the window can
    // show its first frame before the stored data, keychain and engine work.
    bool deferStart = false;
};

class RootState : public QWidget
{
    Q_OBJECT
public:
    RootState(AppController *app, KivAppOptions options, QWidget *parent = nullptr);
    ~RootState() override;

    // Installs the questions and starts the controller without waiting.
    void start();

    QCoro::Task<bool> askConsent();
    QCoro::Task<> askStats();
    QCoro::Task<> askUpdate(Subscription subscription);

    // The home screen once the controller is ready, else none.
    DashboardScreen *dashboard() const { return m_dashboard; }

private:
    void onChanged();
    void onResumed();
    QCoro::Task<> resumeChain();
    QCoro::Task<> offerRelease(RemoteRelease release);
    void openPaste();

    AppController *m_app;
    KivAppOptions m_options;
    std::shared_ptr<Clock> m_clock;
    QList<QMetaObject::Connection> m_subscriptions;
    bool m_updateDialogOpen = false;
    QPointer<DashboardScreen> m_dashboard;
    bool m_dashboardQueued = false;
};

class KivApp : public QWidget
{
    Q_OBJECT
public:
    // Takes the controller when `owned`; tests keep theirs.
    KivApp(AppController *app, bool owned, KivAppOptions options = {}, QWidget *parent = nullptr);
    ~KivApp() override;

    static KivApp *instance();

    // Starts the controller once; the constructor does it unless deferred.
    void start();

    AppController *app() const { return m_app; }
    NotificationHost *host() const { return m_host; }
    Navigator *navigator() const { return m_navigator; }
    RootState *root() const { return m_root; }
    const Theme &theme() const { return m_theme; }
    // How many times the theme was built (the first build included).
    int themeBuilds() const { return m_themeBuilds; }

    // The tray's "Exit": stop the engine (the system proxy comes back), let
    // store writes under way finish (for a while), then end with code 0. A
    // second request while leaving does nothing.
    void requestExit();
    bool isExiting() const { return m_exiting; }

    // Reads the setting and the provider colours again; rebuilds the theme
    // only when one of them changed (or the desktop's brightness, for "system").
    void refreshTheme();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    QCoro::Task<> exitChain();
    Brightness wantedBrightness() const;
    void fadeFrom(const QPixmap &before);

    AppController *m_app;
    std::unique_ptr<AppController> m_owned;
    KivAppOptions m_options;
    NotificationHost *m_host;
    Navigator *m_navigator;
    RootState *m_root;
    Theme m_theme;
    QString m_themeKey;
    int m_themeBuilds = 0;
    bool m_exiting = false;
    bool m_started = false;
    QPointer<QWidget> m_watchedWindow;
};

} // namespace kiv
