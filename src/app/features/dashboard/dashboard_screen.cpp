#include "features/dashboard/dashboard_screen.h"

#include "app_controller.h"
#include "app_lifecycle.h"
#include "core/async.h"
#include "core/i18n/l.h"
#include "core/later_turn.h"
#include "core/theme/app_colors.h"
#include "core/theme/fonts.h"
#include "core/theme/theme.h"
#include "core/widgets/frosted.h"
#include "core/widgets/icons.h"
#include "core/widgets/round_icon_button.h"
#include "features/dashboard/empty_list.h"
#include "features/dashboard/power_button.h"
#include "features/dashboard/provider_logo.h"
#include "features/dashboard/speed_half.h"
#include "features/dashboard/status_text.h"
#include "features/servers/server_list.h"
#include "features/settings/presentation/settings_screen.h"
#include "features/subscription/presentation/add_sheet.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QResizeEvent>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace kiv {

namespace {

// The 0.5-wide line between the column and the list.
class Divider : public QWidget
{
public:
    explicit Divider(QWidget *parent) : QWidget(parent) { setFixedWidth(1); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillRect(QRectF(0, 0, 0.5, height()), AppColors::of(this).border);
    }
};

// The narrow layout's list area with the dock floating over it.
class DockStack : public QWidget
{
public:
    DockStack(std::function<void()> onResize, QWidget *parent) : QWidget(parent), m_onResize(std::move(onResize)) {}

protected:
    void resizeEvent(QResizeEvent *) override { m_onResize(); }

private:
    std::function<void()> m_onResize;
};

// The dock's content, which paints the power button's glow behind it.
class DockContent : public QWidget
{
public:
    PowerButton *power = nullptr;

protected:
    void paintEvent(QPaintEvent *) override
    {
        if (!power)
            return;
        QPainter p(this);
        power->paintGlow(p);
    }
};

// Drops a timer after the current turn of the loop: it may be the one whose
// callback is running.
void retire(std::unique_ptr<Clock::Timer> timer)
{
    if (!timer)
        return;
    std::shared_ptr<Clock::Timer> old(std::move(timer));
    QTimer::singleShot(0, qApp, [old] {});
}

} // namespace

void DashboardScreen::prepare(QObject *context, bool listStored)
{
    // Latin and Cyrillic, so both scripts' shaping is ready too.
    static const QString kSample = QStringLiteral("Kiv Пинг 0123");
    // The sizes and weights the home screen and its list draw with: each
    // loads a face of its own the first time it is measured.
    struct Face
    {
        double pixels;
        int weight;
    };
    static constexpr Face kFaces[] = {{18, 600}, {16, 500}, {16, 400}, {14, 400}, {12, 400},  {24, 600},
                                      {13, 500}, {14, 600}, {11, 400}, {17, 600}, {14, 500},  {16, 600},
                                      {12, 500}, {15, 500}, {13, 400}, {15, 600}, {11.5, 400}};
    constexpr int kSteps = int(std::size(kFaces)) + 2;
    struct Step
    {
        static void run(QPointer<QObject> context, int index, int steps)
        {
            if (!context || index >= steps)
                return;
            if (index == 0) {
                // Before any face is measured: ours registered (an unknown
                // family is looked up among every font of the system). The
                // loop goes on meanwhile.
                prepareFontsOnWorker().then(context, [context, steps] {
                    runOnLaterTurn(context, [context, steps] { run(context, 1, steps); });
                });
                return;
            } else if (index == 1) {
                // Reading the image loads the image readers: on a worker. A
                // build that needs it sooner waits for it there.
                QThreadPool::globalInstance()->start([] { ProviderLogo::wordmark(); });
                // The first animation to start makes the loop's animation
                // timer, a thread-local: registering it takes the loader's
                // lock, which a worker loading a library holds for a while.
                QVariantAnimation first;
                first.setDuration(1);
                first.start();
                first.stop();
            } else {
                const Face face = kFaces[index - 2];
                QFont font(QString::fromLatin1(kFontFamily));
                if (face.pixels == int(face.pixels))
                    font.setPixelSize(int(face.pixels));
                else
                    font.setPointSizeF(face.pixels * 72.0 / 96.0);
                font.setWeight(static_cast<QFont::Weight>(face.weight));
                const QFontMetricsF metrics(font);
                metrics.horizontalAdvance(kSample);
            }
            runOnLaterTurn(context, [context, index, steps] { run(context, index + 1, steps); });
        }
    };
    QPointer<QObject> guard(context);
    const int steps = listStored ? kSteps : 2;
    runOnLaterTurn(context, [guard, steps] { Step::run(guard, 0, steps); });
}

DashboardActions DashboardActions::real()
{
    DashboardActions a;
    a.addSubscription = [](QWidget *place, AppController *app) {
        fireAndForget(showAddSheet(place, app), "add sheet");
    };
    a.openSettings = [](QWidget *place, AppController *app) {
        fireAndForget(kiv::openSettings(place, app), "settings");
    };
    return a;
}

DashboardScreen::DashboardScreen(AppController *app, QWidget *parent, std::shared_ptr<Clock> clock,
                                 DashboardActions actions, bool listLater)
    : QWidget(parent), m_app(app), m_clock(std::move(clock)), m_actions(std::move(actions)), m_listLater(listLater)
{
    setObjectName(QStringLiteral("dashboard"));
    connect(m_app, &AppController::changed, this, &DashboardScreen::scheduleRefresh);
    connect(AppLifecycle::instance(), &AppLifecycle::resumed, this, &DashboardScreen::startTimers);
    connect(AppLifecycle::instance(), &AppLifecycle::hidden, this, &DashboardScreen::stopTimers);
    // A page fills its parent: built at that size, it is not built again at the first layout.
    if (parent)
        resize(parent->size());
    m_wide = width() >= kWideMinWidth;
    build();
    startTimers();
}

DashboardScreen::~DashboardScreen()
{
    stopTimers();
}

bool DashboardScreen::isEmpty() const
{
    if (m_app->hasServers())
        return false;
    for (const Subscription &s : m_app->subscriptions)
        if (!s.notices.isEmpty())
            return false;
    return true;
}

void DashboardScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const bool wide = width() >= kWideMinWidth;
    if (wide != m_wide) {
        m_wide = wide;
        build();
    }
    if (m_body)
        m_body->setGeometry(rect());
}

QWidget *DashboardScreen::buildTopBar(QWidget *parent)
{
    auto *bar = new QWidget(parent);
    bar->setObjectName(QStringLiteral("topBar"));
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(16, 8, 16, 8);
    row->setSpacing(8);
    auto *settings = new RoundIconButton(
        icons::settings(), L::tr(QStringLiteral("Настройки")),
        [this] {
            if (m_actions.openSettings)
                m_actions.openSettings(this, m_app);
        },
        bar);
    settings->setObjectName(QStringLiteral("settingsButton"));
    row->addWidget(settings);
    m_logo = new ProviderLogo(bar);
    m_logo->setUrl(m_app->providerLogo());
    row->addWidget(m_logo, 1);
    auto *add = new RoundIconButton(
        icons::plus(), L::tr(QStringLiteral("Добавить подписку")),
        [this] {
            if (m_actions.addSubscription)
                m_actions.addSubscription(this, m_app);
        },
        bar);
    add->setObjectName(QStringLiteral("addButton"));
    row->addWidget(add);
    return bar;
}

QWidget *DashboardScreen::buildListArea(QWidget *parent, bool empty)
{
    if (empty) {
        auto *list = new EmptyList(
            [this] {
                if (m_actions.addSubscription)
                    m_actions.addSubscription(this, m_app);
            },
            parent);
        return list;
    }
    auto *list = new ServerList(m_app, parent);
    list->setObjectName(QStringLiteral("serverList"));
    list->setPadding(listPadding());
    return list;
}

QMargins DashboardScreen::listPadding() const
{
    if (m_wide)
        return QMargins(16, 16, 16, 24);
    // No bottom system inset on the desktop.
    return QMargins(16, 8, 16, int(m_dockHeight) + 24);
}

void DashboardScreen::build()
{
    if (m_body) {
        // Later: a click inside the old layout may still be running.
        m_body->hide();
        m_body->deleteLater();
    }
    const bool empty = isEmpty();
    m_builtEmpty = empty;
    m_built = true;
    m_dock = nullptr;
    m_stack = nullptr;
    m_listHidden = false;
    // Only the first build, and only a server list: the invitation is light.
    const bool later = m_listLater && !empty;
    m_listLater = false;

    auto *body = new QWidget(this);
    m_body = body;
    const VpnStatus &s = m_app->status;
    const QString state = empty ? QString::fromLatin1(vpn_state::idle) : s.state();
    const bool connected = s.is(vpn_state::connected);

    if (m_wide) {
        auto *row = new QHBoxLayout(body);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        auto *column = new QWidget(body);
        column->setObjectName(QStringLiteral("wideColumn"));
        column->setFixedWidth(kColumnWidth);
        auto *col = new QVBoxLayout(column);
        col->setContentsMargins(0, 0, 0, 0);
        col->setSpacing(0);
        col->addWidget(buildTopBar(column));
        col->addStretch(1);
        m_power = new PowerButton(
            state, [this] { tap(); }, 220, true, false, true, column);
        col->addWidget(m_power, 0, Qt::AlignHCenter);
        col->addSpacing(24);
        m_status = new StatusText(m_app, m_clock, true, empty, column);
        m_status->setFixedWidth(kColumnWidth - 32);
        col->addWidget(m_status, 0, Qt::AlignHCenter);
        col->addSpacing(24);
        auto *speeds = new QWidget(column);
        speeds->setObjectName(QStringLiteral("speeds"));
        speeds->setFixedWidth(280);
        auto *halves = new QHBoxLayout(speeds);
        halves->setContentsMargins(0, 0, 0, 0);
        halves->setSpacing(0);
        m_down = new SpeedHalf(icons::download(), speeds);
        m_up = new SpeedHalf(icons::upload(), speeds);
        halves->addWidget(m_down, 1);
        halves->addWidget(m_up, 1);
        col->addWidget(speeds, 0, Qt::AlignHCenter);
        // Absent, not only transparent, on the empty screen.
        speeds->setVisible(!empty);
        col->addStretch(1);
        row->addWidget(column);
        row->addWidget(new Divider(body));
        auto *listBox = new QWidget(body);
        auto *listLayout = new QVBoxLayout(listBox);
        // The insets are the list's own padding, so rows scroll up to the edges.
        listLayout->setContentsMargins(0, 0, 0, 0);
        m_list = later ? nullptr : buildListArea(listBox, empty);
        if (m_list)
            listLayout->addWidget(m_list);
        m_listBox = listBox;
        row->addWidget(listBox, 1);
    } else {
        auto *col = new QVBoxLayout(body);
        col->setContentsMargins(0, 0, 0, 0);
        col->setSpacing(0);
        col->addWidget(buildTopBar(body));
        auto *stack = new DockStack([this] { placeDock(); }, body);
        m_stack = stack;
        m_listBox = new QWidget(stack);
        auto *listLayout = new QVBoxLayout(m_listBox);
        listLayout->setContentsMargins(0, 0, 0, 0);
        m_list = later ? nullptr : buildListArea(m_listBox, empty);
        if (m_list)
            listLayout->addWidget(m_list);

        auto *content = new DockContent;
        auto *dockCol = new QVBoxLayout(content);
        dockCol->setContentsMargins(16, 16, 16, 24);
        dockCol->setSpacing(0);
        m_status = new StatusText(m_app, m_clock, false, empty, content);
        dockCol->addWidget(m_status);
        dockCol->addSpacing(16);
        auto *row = new QHBoxLayout;
        row->setSpacing(0);
        m_down = new SpeedHalf(icons::download(), content);
        m_up = new SpeedHalf(icons::upload(), content);
        m_power = new PowerButton(
            state, [this] { tap(); }, 88, true, true, m_app->isTv(), content);
        // The glow reaches past the 88-pixel square: the dock's content paints it.
        content->power = m_power;
        m_power->setGlowOutside(true);
        row->addWidget(m_down, 1);
        row->addWidget(m_power);
        row->addWidget(m_up, 1);
        dockCol->addLayout(row);
        m_dock = new Frosted(content, 28, stack);
        m_dock->setObjectName(QStringLiteral("dock"));
        col->addWidget(stack, 1);
    }
    m_down->set(s.downSpeed(), s.downTotal(), connected);
    m_up->set(s.upSpeed(), s.upTotal(), connected);
    body->setGeometry(rect());
    body->show();
    placeDock();
    // The list is made on one later turn and shown on the next; both are
    // queued now, so they come before work queued after this screen.
    if (later) {
        runOnLaterTurn(this, [this] { fillListArea(); });
        runOnLaterTurn(this, [this] { showListArea(); });
    }
}

void DashboardScreen::fillListArea()
{
    // Built meanwhile by a later layout, or no box to fill any more.
    if (m_list || !m_listBox)
        return;
    m_list = buildListArea(m_listBox, m_builtEmpty);
    // Laid out and painted on the next turn.
    m_list->hide();
    m_listHidden = true;
    m_listBox->layout()->addWidget(m_list);
    placeDock();
}

void DashboardScreen::showListArea()
{
    if (!m_listHidden || !m_list)
        return;
    m_listHidden = false;
    m_list->show();
}

void DashboardScreen::placeDock()
{
    if (!m_stack || !m_dock)
        return;
    const QRect area = m_stack->rect();
    const int panelWidth = std::max(0, area.width() - 32);
    QWidget *content = m_dock->child();
    const int panelHeight = content->layout()->hasHeightForWidth() ? content->layout()->heightForWidth(panelWidth)
                                                                   : content->sizeHint().height();
    const int m = Frosted::kShadowMargin;
    m_dock->setGeometry(16 - m, area.height() - 16 - panelHeight - m, panelWidth + 2 * m, panelHeight + 2 * m);
    m_dock->raise();
    if (double(panelHeight) != m_dockHeight)
        m_dockHeight = panelHeight;
    // The list fills the stack under the dock; its bottom padding lets the
    // last rows scroll clear of it.
    if (auto *empty = qobject_cast<EmptyList *>(m_list))
        empty->setBottomInset(int(m_dockHeight));
    else if (auto *list = qobject_cast<ServerList *>(m_list))
        list->setPadding(listPadding());
    m_listBox->setGeometry(area);
}

void DashboardScreen::scheduleRefresh()
{
    if (m_refreshQueued)
        return;
    m_refreshQueued = true;
    // Many changes in one turn of the loop make one redraw.
    QTimer::singleShot(0, this, [this] {
        m_refreshQueued = false;
        refresh();
    });
}

void DashboardScreen::refresh()
{
    const bool empty = isEmpty();
    if (empty != m_builtEmpty) {
        build();
        return;
    }
    const VpnStatus &s = m_app->status;
    const bool connected = s.is(vpn_state::connected);
    m_power->setState(empty ? QString::fromLatin1(vpn_state::idle) : s.state());
    m_status->refresh(empty);
    m_down->set(s.downSpeed(), s.downTotal(), connected);
    m_up->set(s.upSpeed(), s.upTotal(), connected);
    m_logo->setUrl(m_app->providerLogo());
    placeDock();
}

void DashboardScreen::tap()
{
    if (isEmpty()) {
        if (m_actions.addSubscription)
            m_actions.addSubscription(this, m_app);
        return;
    }
    fireAndForget(m_app->toggle(), "power button");
}

void DashboardScreen::startTimers()
{
    if (m_clockTimer)
        return;
    m_clockTimer = m_clock->startTimer(kClockTickMs, [this] { clockTick(); });
    if (!m_latencyTimer)
        m_latencyTimer = m_clock->startTimer(kLatencyTickMs, [this] { latencyTick(); });
}

void DashboardScreen::stopTimers()
{
    m_clockTimer.reset();
    m_latencyTimer.reset();
}

void DashboardScreen::clockTick()
{
    // Periodic: the next tick is armed first.
    retire(std::move(m_clockTimer));
    m_clockTimer = m_clock->startTimer(kClockTickMs, [this] { clockTick(); });
    if (isVisible() && m_app->status.is(vpn_state::connected))
        m_status->refresh(m_builtEmpty);
}

void DashboardScreen::latencyTick()
{
    retire(std::move(m_latencyTimer));
    m_latencyTimer = m_clock->startTimer(kLatencyTickMs, [this] { latencyTick(); });
    if (!isVisible())
        return;
    if (const auto server = m_app->selected())
        fireAndForget(m_app->pingOne(*server, false), "latency check");
}

} // namespace kiv
