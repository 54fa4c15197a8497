/*
 * Holds the application's root widgets. RootState is the home page: it installs the controller's
 * consent and statistics hooks, turns controller signals into dialogs and the manual import page,
 * starts the controller and builds the dashboard once the controller is ready. KivApp is the top
 * widget: it builds the navigator inside the notification host and makes RootState its home. It
 * rebuilds the theme with a cross-fade when the controller changes. It turns window hide, minimise
 * and application activation into lifecycle signals, and runs an exit sequence that stops the
 * backend and waits for protected-store writes. Questions that must be asked first wait for the
 * navigator to exist and be shown.
 */
#include "root_view.h"

#include "app_controller.h"
#include "app_lifecycle.h"
#include "core/async.h"
#include "core/i18n/l.h"
#include "core/later_turn.h"
#include "core/open_external.h"
#include "core/service_settings.h"
#include "core/storage/protected_store.h"
#include "core/theme/app_colors.h"
#include "core/theme/motion.h"
#include "core/widgets/app_dialog.h"
#include "core/widgets/notification_host.h"
#include "features/dashboard/dashboard_screen.h"
#include "features/remote/presentation/update_dialog.h"
#include "features/subscription/presentation/manual_import_screen.h"
#include "navigator.h"
#include "platform/color_scheme.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QPointer>
#include <QStyleHints>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QWindowStateChangeEvent>

namespace kiv {

namespace {

// The last KivApp constructed; being guarded, it reads null once that widget is deleted.
QPointer<KivApp> g_app;
// The desktop's last known preference, for the "system" theme.
std::optional<bool> g_systemDark;

// The consent answer when the root state no longer exists, so the hook still returns a task.
QCoro::Task<bool> answerFalse()
{
    co_return false;
}

// The navigator is a guarded pointer, so one deleted before this runs is skipped rather than
// handed to `open`.
QCoro::Task<> pushManualImport(QPointer<Navigator> nav, AppController *app,
                               std::function<QCoro::Task<std::optional<QString>>(QWidget *, AppController *)> open)
{
    if (nav)
        co_await open(nav, app);
}

QCoro::Task<> probeBrightness(QPointer<KivApp> app)
{
    // The desktop probe gets a 3000 ms limit. Only a known answer replaces the stored preference;
    // no answer keeps the previous one.
    const auto dark = co_await platform::probeSystemDark(platform::processToolRunner(3000));
    if (dark)
        g_systemDark = dark;
    // The app may be deleted while the probe runs. refreshTheme rebuilds only if the theme key
    // changed.
    if (app)
        app->refreshTheme();
}

// Ends a theme switch: the old look fades out over the new one.
class ThemeFade : public QWidget
{
public:
    static constexpr int kMs = 200;

    // Covers the parent with a snapshot of the old look and ignores the mouse, so the new theme
    // beneath is already usable. Opacity goes linearly from 1 to 0 over 200 ms, then the widget
    // deletes itself.
    ThemeFade(const QPixmap &before, QWidget *parent) : QWidget(parent), m_before(before)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setGeometry(parent->rect());
        m_anim.setEasingCurve(QEasingCurve::Linear);
        connect(&m_anim, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
            m_opacity = v.toDouble();
            update();
        });
        connect(&m_anim, &QVariantAnimation::finished, this, &QObject::deleteLater);
        // Raised above the freshly restyled siblings so the snapshot is what shows at first.
        raise();
        show();
        m_anim.setStartValue(1.0);
        m_anim.setEndValue(0.0);
        m_anim.setDuration(kMs);
        m_anim.start();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setOpacity(m_opacity);
        p.drawPixmap(0, 0, m_before);
    }

private:
    QPixmap m_before;
    QVariantAnimation m_anim;
    double m_opacity = 1.0;
};

} // namespace

// ---------------------------------------------------------------- RootState

RootState::RootState(AppController *app, KivAppOptions options, QWidget *parent)
    : QWidget(parent), m_app(app), m_options(std::move(options)), m_clock(m_options.clock)
{
    // Absent hooks get the real update dialog and manual import screen, so later code calls them
    // without checking.
    if (!m_options.updateDialog)
        m_options.updateDialog = showUpdateDialog;
    if (!m_options.manualImport)
        m_options.manualImport = openManualImport;
    setObjectName(QStringLiteral("root"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    setAutoFillBackground(true);
}

RootState::~RootState()
{
    // The connections are cut and the controller's question hooks are cleared, because those hooks
    // refer to this widget.
    for (const auto &c : m_subscriptions)
        QObject::disconnect(c);
    if (m_app) {
        m_app->askConsent = nullptr;
        m_app->askStats = nullptr;
    }
}

void RootState::start()
{
    QPointer<RootState> self(this);
    // Installed before start-up, so a start link's question is never missed.
    m_app->askConsent = [self]() -> QCoro::Task<bool> { return self ? self->askConsent() : answerFalse(); };
    m_app->askStats = [self] {
        if (self)
            fireAndForget(self->askStats(), "statistics question");
    };
    // Each connection is kept so the destructor can cut it.
    m_subscriptions << connect(m_app, &AppController::alreadyAdded, this,
                               [this](const Subscription &sub) { fireAndForget(askUpdate(sub), "already added"); });
    m_subscriptions << connect(m_app, &AppController::releaseOffered, this, [this](const RemoteRelease &release) {
        fireAndForget(offerRelease(release), "update offer");
    });
    m_subscriptions << connect(m_app, &AppController::pasteRequested, this, &RootState::openPaste);
    m_subscriptions << connect(m_app, &AppController::changed, this, &RootState::onChanged);
    m_subscriptions << connect(AppLifecycle::instance(), &AppLifecycle::resumed, this, &RootState::onResumed);
    // An update offered while the window is away becomes a desktop notice.
    m_subscriptions << connect(AppLifecycle::instance(), &AppLifecycle::hidden, this,
                               [this] { m_app->setForeground(false); });
    // Start-up runs in the background; the dashboard appears later through onChanged once the
    // controller is ready.
    fireAndForget(m_app->init(), "start-up");
    DashboardScreen::prepare(this, m_app->storage.subscriptionsStored());
    // Checks at once in case the controller is already ready.
    onChanged();
}

void RootState::onChanged()
{
    // Only `ready` changes this page. The home screen is built on a turn of
    // its own, in pieces: the turn that makes the controller ready has work
    // enough. Queued before the work the controller starts after it.
    if (!m_app->ready || m_dashboard || m_dashboardQueued)
        return;
    // The flag keeps several changes within one turn from queuing more than one build; for
    // example, two changed signals before the turn still build one dashboard.
    m_dashboardQueued = true;
    runOnLaterTurn(this, [this] {
        m_dashboardQueued = false;
        if (m_dashboard)
            return;
        m_dashboard = new DashboardScreen(m_app, this, m_clock, DashboardActions::real(), true);
        layout()->addWidget(m_dashboard);
        m_dashboard->show();
    });
}

void RootState::onResumed()
{
    m_app->setForeground(true);
    // Before start-up has made the controller ready, a resume only sets the foreground.
    if (m_app->ready)
        fireAndForget(resumeChain(), "resume");
}

QCoro::Task<> RootState::resumeChain()
{
    QPointer<AppController> app(m_app);
    // The remote refresh runs alongside. The reload is awaited, then the updates run, and the
    // guarded pointer stops the chain if the controller went during the reload.
    fireAndForget(app->refreshRemote(), "remote configuration");
    co_await app->reloadFromStorage();
    if (!app)
        co_return;
    co_await app->updateAllIfNeeded();
}

QCoro::Task<bool> RootState::askConsent()
{
    QPointer<RootState> self(this);
    // Waits for a shown navigator; it answers false when none shows up within the polls or this
    // state is gone.
    const bool there = co_await Navigator::waitForCurrent(m_clock);
    if (!self || !there)
        co_return false;
    DialogSpec spec;
    spec.title = L::tr(QStringLiteral("Что передаёт приложение"));
    spec.message = L::tr(QStringLiteral(
        "Чтобы загрузить подписку, kiv отправляет на её сервер ссылку, идентификатор устройства (HWID), модель "
        "и "
        "версию системы. Сервис использует их для учёта устройств.\n\nТрафик в режиме VPN идёт через сервер, "
        "который вы выбрали. Разработчик kiv его не видит.\n\nРазработчику kiv уходит обезличенная статистика: "
        "случайный номер устройства, версия, система, модель и число подключений. HWID и статистику можно "
        "отключить в настройках."));
    spec.dismissible = false;
    DialogAction policy;
    policy.label = L::tr(QStringLiteral("Политика"));
    policy.closes = false;
    // Policy keeps the dialog open and opens the privacy page on the service site; an empty URL
    // opens nothing.
    policy.onTap = [] {
        const QString url =
            ServiceSettings::urlOn(ServiceSettings::current().serviceSite, QStringLiteral("/privacy.html"));
        if (!url.isEmpty())
            openExternal(url);
    };
    DialogAction cancel;
    cancel.label = L::tr(QStringLiteral("Отмена"));
    DialogAction agree;
    agree.label = L::tr(QStringLiteral("Согласен"));
    agree.tone = DialogAction::Tone::accent;
    agree.focused = true;
    spec.actions = {policy, cancel, agree};
    const std::optional<int> chosen = co_await showDialog(Navigator::current(), spec);
    // Only the third action (index 2, agree) counts as consent. Cancel, or the dialog ending
    // without a choice, answers false.
    co_return chosen == 2;
}

QCoro::Task<> RootState::askStats()
{
    QPointer<RootState> self(this);
    QPointer<AppController> app(m_app);
    const bool there = co_await Navigator::waitForCurrent(m_clock);
    if (!self || !app || !there)
        co_return;
    DialogSpec spec;
    spec.title = L::tr(QStringLiteral("Обезличенная статистика"));
    spec.message = L::tr(QStringLiteral("kiv будет отправлять разработчику случайный номер устройства, версию, "
                                        "систему, модель и число подключений. Адреса серверов, ссылки подписок и "
                                        "трафик не отправляются."));
    spec.dismissible = false;
    DialogAction no;
    no.label = L::tr(QStringLiteral("Не отправлять"));
    DialogAction yes;
    yes.label = L::tr(QStringLiteral("Хорошо"));
    yes.tone = DialogAction::Tone::accent;
    yes.focused = true;
    spec.actions = {no, yes};
    const std::optional<int> chosen = co_await showDialog(Navigator::current(), spec);
    // The controller may have gone while the dialog was open.
    if (!app)
        co_return;
    // Index 1 is the accent button. The notice is marked as shown whichever button was chosen.
    const bool enabled = chosen == 1;
    co_await app->saveSettings([enabled](AppSettings &s) {
        s.statsNoticeShown = true;
        s.statsEnabled = enabled;
    });
    // Checked again because the save was awaited.
    if (app)
        app->syncTelemetry();
}

QCoro::Task<> RootState::askUpdate(Subscription subscription)
{
    // Only when the navigator is there now, and never twice at once.
    Navigator *nav = Navigator::current();
    // Unlike the other questions, this one does not wait for the navigator. With none, or with
    // this dialog already open, the offer is dropped.
    if (!nav || m_updateDialogOpen)
        co_return;
    m_updateDialogOpen = true;
    QPointer<RootState> self(this);
    QPointer<AppController> app(m_app);
    DialogSpec spec;
    spec.title = L::tr(QStringLiteral("Подписка уже добавлена"));
    spec.message = L::trf(QStringLiteral("Обновить «{0}»?"), {subscription.title});
    DialogAction no;
    no.label = L::tr(QStringLiteral("Не нужно"));
    DialogAction yes;
    yes.label = L::tr(QStringLiteral("Обновить"));
    yes.tone = DialogAction::Tone::accent;
    yes.focused = true;
    spec.actions = {no, yes};
    const std::optional<int> chosen = co_await showDialog(nav, spec);
    // Cleared only while this state exists, since the flag lives in it.
    if (self)
        m_updateDialogOpen = false;
    // Only the second action (update) starts the update, and only if the controller still exists.
    if (chosen == 1 && app)
        co_await app->updateWithNotice(subscription.id);
}

QCoro::Task<> RootState::offerRelease(RemoteRelease release)
{
    QPointer<RootState> self(this);
    QPointer<AppController> app(m_app);
    const bool there = co_await Navigator::waitForCurrent(m_clock);
    if (!self || !app || !there)
        co_return;
    // The dialog function is copied, so the call does not read this object's options while its
    // task runs.
    auto open = m_options.updateDialog;
    co_await open(Navigator::current(), app, release);
}

void RootState::openPaste()
{
    // No waiting: a paste before the navigator exists is dropped.
    if (Navigator *nav = Navigator::current())
        fireAndForget(pushManualImport(nav, m_app, m_options.manualImport), "manual import");
}

// ------------------------------------------------------------------- KivApp

KivApp::KivApp(AppController *app, bool owned, KivAppOptions options, QWidget *parent)
    : QWidget(parent), m_app(app), m_options(std::move(options))
{
    // When owned, the controller is deleted with this widget through m_owned; otherwise the caller
    // keeps it.
    if (owned)
        m_owned.reset(app);
    g_app = this;
    setObjectName(QStringLiteral("KivApp"));
    // The exit chain sleeps on this clock, so an absent one falls back to the system clock.
    if (!m_options.clock)
        m_options.clock = systemClock();
    // The toolkit's own texts in English (United States).
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    setLocale(QLocale(QLocale::English, QLocale::UnitedStates));

    m_navigator = new Navigator;
    m_host = new NotificationHost(&m_app->notifications, m_navigator, this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_host);
    // Recorded as current before the root state exists, so questions the root state raises can
    // find it.
    Navigator::setCurrent(m_navigator);
    m_root = new RootState(m_app, m_options);
    m_navigator->setHome(m_root);

    // Built once before the change signal is connected, and this first build never fades.
    refreshTheme();
    connect(m_app, &AppController::changed, this, &KivApp::refreshTheme);
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        // Only a return to the foreground; a focus loss does nothing.
        if (state == Qt::ApplicationActive && !m_exiting)
            Q_EMIT AppLifecycle::instance()->resumed();
    });
    connect(AppLifecycle::instance(), &AppLifecycle::exitRequested, this, &KivApp::requestExit);
    // On each resume under the system theme, desktop brightness is probed again, unless the
    // options supply their own probe.
    connect(AppLifecycle::instance(), &AppLifecycle::resumed, this, [this] {
        if (m_app->settings.theme == ThemeSetting::system && !m_options.systemPrefersDark)
            fireAndForget(probeBrightness(this), "desktop brightness");
    });
    // With deferStart the owner calls start later.
    if (!m_options.deferStart)
        start();
}

void KivApp::start()
{
    // Runs only once.
    if (m_started)
        return;
    m_started = true;
    m_root->start();
    // A hide before the start went unheard.
    if (m_watchedWindow && (m_watchedWindow->isHidden() || m_watchedWindow->isMinimized()))
        m_app->setForeground(false);
}

KivApp::~KivApp()
{
    if (m_app)
        m_app->dispose();
    // The pages go before the controller they read.
    delete m_host;
    m_host = nullptr;
}

KivApp *KivApp::instance()
{
    return g_app.data();
}

Brightness KivApp::wantedBrightness() const
{
    switch (m_app->settings.theme) {
    case ThemeSetting::dark:
        return Brightness::dark;
    case ThemeSetting::light:
        return Brightness::light;
    case ThemeSetting::system:
        break;
    }
    // For the system theme, the options' probe comes first, then the last desktop answer, then the
    // palette. Window lightness below 128 counts as dark: 30 is dark, 240 light.
    bool dark = true;
    if (m_options.systemPrefersDark)
        dark = m_options.systemPrefersDark();
    else if (g_systemDark)
        dark = *g_systemDark;
    else
        dark = QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
    return dark ? Brightness::dark : Brightness::light;
}

void KivApp::refreshTheme()
{
    const auto colors = m_app->providerColors();
    const Brightness brightness = wantedBrightness();
    // The key joins the setting, the brightness and the provider colours' JSON. After the first
    // build, an unchanged key returns without work.
    const QString key = enumName(m_app->settings.theme) + QLatin1Char('|') +
                        (brightness == Brightness::dark ? QStringLiteral("dark") : QStringLiteral("light")) +
                        QLatin1Char('|') + (colors ? QString::fromStdString(colors->dump()) : QString());
    if (m_themeBuilds > 0 && key == m_themeKey)
        return;
    m_themeKey = key;
    const bool first = m_themeBuilds == 0;
    ++m_themeBuilds;
    QPixmap before;
    // No snapshot on the first build, while hidden or when animations are instant, so those builds
    // switch without a fade.
    if (!first && isVisible() && !animationsInstant())
        before = grab();
    AppColors::setProviderPalette(colors ? AppColors::fromProfile(*colors) : std::nullopt);
    m_theme = buildTheme(brightness);
    applyTheme(this, m_theme);
    // The fade is a child of this widget and deletes itself when its animation ends.
    if (!before.isNull())
        new ThemeFade(before, this);
}

void KivApp::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    QWidget *w = window();
    // The top-level window can change if this widget is reparented, so the filter moves to the new
    // window.
    if (w && w != m_watchedWindow) {
        if (m_watchedWindow)
            m_watchedWindow->removeEventFilter(this);
        m_watchedWindow = w;
        w->installEventFilter(this);
    }
}

bool KivApp::eventFilter(QObject *watched, QEvent *event)
{
    // Hide and minimise both count as hidden; a return is reported through application activation
    // instead.
    if (watched == m_watchedWindow) {
        if (event->type() == QEvent::Hide) {
            Q_EMIT AppLifecycle::instance()->hidden();
        } else if (event->type() == QEvent::WindowStateChange) {
            if (m_watchedWindow->windowState() & Qt::WindowMinimized)
                Q_EMIT AppLifecycle::instance()->hidden();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void KivApp::requestExit()
{
    // A second request while exiting is ignored. m_exiting also stops activation from emitting
    // resumed.
    if (m_exiting)
        return;
    m_exiting = true;
    fireAndForget(exitChain(), "exit");
}

QCoro::Task<> KivApp::exitChain()
{
    QPointer<KivApp> self(this);
    // Everything the chain uses is copied before the first await, since this widget may be deleted
    // while it waits.
    auto backend = m_app->backend;
    auto clock = m_options.clock;
    auto exit = m_options.exit;
    const int waitMs = m_options.exitSaveWaitMs;
    try {
        co_await backend->stop();
    } catch (...) {
        // Stopping reports nothing; leaving goes on.
    }
    // A save still waiting on the keychain would be lost by leaving now.
    for (int waited = 0; ProtectedStore::writesInFlight() > 0 && waited < waitMs; waited += 50)
        co_await clock->sleep(50);
    // An exit function from the options replaces the application's own exit.
    if (exit)
        exit(0);
    else
        QCoreApplication::exit(0);
    Q_UNUSED(self);
}

} // namespace kiv
