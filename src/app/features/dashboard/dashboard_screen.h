#pragma once
// The home screen: power button, status, selected server, traffic and the
// server list, in a wide layout (a column beside the list) from 720 pixels on
// and a narrow one (the list under a floating dock) below.
#include "core/clock.h"

#include <QMargins>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

namespace kiv {

class AppController;
class Frosted;
class PowerButton;
class ProviderLogo;
class SpeedHalf;
class StatusText;

// Where the screen's controls lead; the real screens unless a test swaps them.
struct DashboardActions
{
    std::function<void(QWidget *place, AppController *app)> addSubscription;
    std::function<void(QWidget *place, AppController *app)> openSettings;
    static DashboardActions real();
};

class DashboardScreen : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kWideMinWidth = 720;
    static constexpr int kColumnWidth = 380;
    static constexpr int kClockTickMs = 1000;
    static constexpr int kLatencyTickMs = 60'000;

    // `listLater`: the server list is made on a turn of its own after the
    // rest has shown, so neither turn holds the loop for long; the start-up
    // builds the screen so.
    DashboardScreen(AppController *app, QWidget *parent = nullptr, std::shared_ptr<Clock> clock = systemClock(),
                    DashboardActions actions = DashboardActions::real(), bool listLater = false);
    ~DashboardScreen() override;

    bool isWide() const { return m_wide; }
    // No server anywhere and no provider notice.
    bool isEmpty() const;
    PowerButton *powerButton() const { return m_power; }
    StatusText *statusText() const { return m_status; }
    SpeedHalf *downloadHalf() const { return m_down; }
    SpeedHalf *uploadHalf() const { return m_up; }
    ProviderLogo *logo() const { return m_logo; }
    // The list area's widget: the server list or the empty invitation (none
    // while a list made later is still to come).
    QWidget *listArea() const { return m_list; }
    Frosted *dock() const { return m_dock; }
    double dockHeight() const { return m_dockHeight; }
    bool clockTimerRunning() const { return bool(m_clockTimer); }
    bool latencyTimerRunning() const { return bool(m_latencyTimer); }

    void startTimers();
    void stopTimers();

    // Loads ahead, one piece per turn of the loop, what the first build and
    // paint would load all at once (the typeface, registered first, its
    // faces, the wordmark): the start-up waits on its stores meanwhile.
    // The faces only when a list is stored: they are the list's and the
    // full home screen's, and without one the start-up waits on nothing.
    // Stops with `context`.
    static void prepare(QObject *context, bool listStored);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void build();
    // The insets the server list is given as its padding.
    QMargins listPadding() const;
    QWidget *buildTopBar(QWidget *parent);
    QWidget *buildListArea(QWidget *parent, bool empty);
    void fillListArea();
    void showListArea();
    void placeDock();
    void scheduleRefresh();
    void refresh();
    void tap();
    void clockTick();
    void latencyTick();

    AppController *m_app;
    std::shared_ptr<Clock> m_clock;
    DashboardActions m_actions;
    bool m_built = false;
    bool m_wide = false;
    bool m_builtEmpty = false;
    bool m_refreshQueued = false;
    bool m_listLater = false;
    bool m_listHidden = false;
    double m_dockHeight = 200;

    QPointer<QWidget> m_body;
    PowerButton *m_power = nullptr;
    StatusText *m_status = nullptr;
    SpeedHalf *m_down = nullptr;
    SpeedHalf *m_up = nullptr;
    ProviderLogo *m_logo = nullptr;
    QWidget *m_list = nullptr;
    QWidget *m_listBox = nullptr;
    QWidget *m_stack = nullptr;
    Frosted *m_dock = nullptr;

    std::unique_ptr<Clock::Timer> m_clockTimer;
    std::unique_ptr<Clock::Timer> m_latencyTimer;
};

} // namespace kiv
