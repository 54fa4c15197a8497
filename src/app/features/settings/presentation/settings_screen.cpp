/*
 * Builds the settings home as a flat list of widgets: six groups of rows separated by gaps, then a
 * centred version line. Each row does one of three things. It pushes a sub-page built at tap time
 * through `_go`. It leaves for another screen through one of the `SettingsRoutes` function
 * pointers. Or it edits `AppSettings` in place through `choice` or `toggle` with `SavePath::save`.
 * Language is the exception: it runs its own coroutine, which asks, saves and then shows a notice.
 */
#include "features/settings/presentation/settings_screen.h"

#include "app_controller.h"
#include "core/async.h"
#include "core/i18n/l.h"
#include "core/open_external.h"
#include "core/service_settings.h"
#include "core/widgets/text_block.h"
#include "core/widgets/toast.h"
#include "features/remote/push.h"
#include "features/settings/presentation/connection_page.h"
#include "features/settings/presentation/diagnostics_page.h"
#include "features/settings/presentation/dns_page.h"
#include "features/settings/presentation/ping_page.h"
#include "features/settings/presentation/proxy_page.h"
#include "features/settings/presentation/routing_page.h"
#include "features/settings/presentation/settings_icons.h"
#include "features/settings/presentation/settings_labels.h"
#include "features/settings/presentation/subscriptions_page.h"
#include "features/settings/presentation/transport_page.h"
#include "features/subscription/presentation/migration.h"
#include "features/subscription/presentation/profile_screen.h"

namespace kiv {

namespace {

// Space above the version line, used instead of `kGroupGap` after the last group.
constexpr int kVersionGap = 24;

// An outside page; nothing happens when its address is not set for the build.
void openWeb(const QString &url)
{
    if (!url.isEmpty())
        openExternal(url);
}

} // namespace

SettingsRoutes SettingsRoutes::standard()
{
    // Binds each route to the program's own screen functions, in the field order of
    // `SettingsRoutes`.
    return SettingsRoutes{&kiv::openProfile, &kiv::sendMigration, &kiv::receiveMigration};
}

SettingsRoutes &SettingsScreen::routes()
{
    // A function-local static, made on the first call and shared by every `SettingsScreen`. A
    // replacement written through the returned reference lasts for the rest of the process. The
    // rows call `routes()` when tapped, not when built, so a replacement made after `build` still
    // takes effect.
    static SettingsRoutes routes = SettingsRoutes::standard();
    return routes;
}

SettingsScreen::SettingsScreen(AppController *app, QWidget *parent) : _Page(app, L::tr("Настройки"), parent)
{
    setObjectName(QStringLiteral("settingsScreen"));
    setTopInset(12);
}

void SettingsScreen::leave(QCoro::Task<> (*route)(QWidget *, AppController *))
{
    // The screen does not wait: it follows whatever the other screen saves.
    fireAndForget(route(this, app()), "settings destination");
}

QList<QWidget *> SettingsScreen::build()
{
    AppController *c = app();
    const AppSettings &s = c->settings;
    const bool tv = c->isTv();
    const Subscription *primary = c->primarySubscription();
    // Each sub-page is created only when its row is tapped, so it reads the settings as they are
    // then. `_go` is started without being awaited, so the tap handler returns at once.
    const auto go = [this](QWidget *page) { fireAndForget(_go(this, page), "settings page"); };

    QList<QWidget *> out;
    // The subscription row shows the primary subscription's title as its value, and no value when
    // `primarySubscription()` returns null.
    out << group({
        action(
            L::tr("Подписка"), std::nullopt, primary ? std::optional<QString>(primary->title) : std::nullopt,
            [this] { leave(routes().profile); }, settings_icons::subscription()),
    });
    out << gap(kGroupGap);
    out << group({
        action(
            L::tr("Подключение"), std::nullopt, std::nullopt, [c, go] { go(new _ConnectionPage(c)); },
            settings_icons::connection()),
        action(
            L::tr("Маршрутизация"), std::nullopt, shortRoutingLabel(s.routingMode),
            [c, go] { go(new _RoutingPage(c)); }, settings_icons::routing()),
        action(
            L::tr("Параметры транспорта"), std::nullopt, std::nullopt, [c, go] { go(new TransportPage(c)); },
            settings_icons::transport()),
        action(
            QStringLiteral("DNS"), std::nullopt, dnsLabel(s.remoteDns), [c, go] { go(new _DnsPage(c)); },
            settings_icons::dns()),
    });
    out << gap(kGroupGap);
    out << group({
        action(
            L::tr("Проверка серверов"), std::nullopt, std::nullopt, [c, go] { go(new _PingPage(c)); },
            settings_icons::ping()),
        action(
            L::tr("Обновление подписок"), std::nullopt, std::nullopt, [c, go] { go(new _SubscriptionsPage(c)); },
            settings_icons::updates()),
        tv ? nullptr
           : action(
                 L::tr("Локальный прокси"), std::nullopt, std::nullopt, [c, go] { go(new _ProxyPage(c)); },
                 settings_icons::proxy()),
    });
    out << gap(kGroupGap);
    // The theme row goes through `choice` and saves directly. The language row uses
    // `_chooseLanguage` instead, because that path must also show a restart notice.
    out << group({
        choice<ThemeSetting>(
            L::tr("Тема"), std::nullopt, labelOf(_themes(), s.theme), L::tr("Тема"), _themes(), s.theme, SavePath::save,
            [](AppSettings &a, ThemeSetting t) { a.theme = t; }, settings_icons::theme()),
        action(
            QStringLiteral("Язык · Language"), std::nullopt, labelOf(languageChoices(), s.language),
            [this] { start(_chooseLanguage()); }, settings_icons::language()),
        action(
            L::tr("Диагностика"), std::nullopt, std::nullopt, [c, go] { go(new _DiagnosticsPage(c)); },
            settings_icons::diagnostics()),
    });
    out << gap(kGroupGap);
    // On TV only the receiving row is built; the sending row slot is nullptr.
    out << group({
        tv ? nullptr
           : action(
                 L::tr("Перенести на другое устройство"), std::nullopt, std::nullopt,
                 [this] { leave(routes().sendMigration); }, settings_icons::sendAway()),
        action(
            L::tr("Перенести с другого устройства"), std::nullopt, std::nullopt,
            [this] { leave(routes().receiveMigration); }, settings_icons::receive()),
    });
    out << gap(kGroupGap);
    // The push toggle also calls `Push::setEnabled` with the new state. The statistics toggle
    // passes `{}` in that slot and instead gives a callback that receives the controller and calls
    // `syncTelemetry`.
    out << group({
        toggle(
            L::tr("Уведомления от kiv"), L::tr("Новости и важные сообщения"), s.pushEnabled, SavePath::save,
            [](AppSettings &a, bool on) { a.pushEnabled = on; }, [](bool on) { Push::setEnabled(on); }),
        toggle(
            L::tr("Обезличенная статистика"), L::tr("Версия, система и число подключений. Без адресов и трафика"),
            s.statsEnabled, SavePath::save, [](AppSettings &a, bool on) { a.statsEnabled = on; }, {},
            [](AppController *after) { after->syncTelemetry(); }),
        action(
            L::tr("Сообщество kiv"), std::nullopt, std::nullopt,
            [] { openWeb(ServiceSettings::current().communityChannel); }, settings_icons::community()),
        action(
            L::tr("Политика конфиденциальности"), std::nullopt, std::nullopt,
            [] {
                openWeb(
                    ServiceSettings::urlOn(ServiceSettings::current().serviceSite, QStringLiteral("/privacy.html")));
            },
            settings_icons::privacy()),
        action(
            L::tr("Условия использования"), std::nullopt, std::nullopt,
            [] {
                openWeb(ServiceSettings::urlOn(ServiceSettings::current().serviceSite, QStringLiteral("/terms.html")));
            },
            settings_icons::terms()),
    });
    out << gap(kVersionGap);
    auto *version =
        new TextBlock(QStringLiteral("kiv ") + c->device.value(QStringLiteral("version")), text_styles::bodySmall);
    version->setObjectName(QStringLiteral("versionLine"));
    version->setAlignment(Qt::AlignHCenter);
    out << version;
    return out;
}

QCoro::Task<> SettingsScreen::_chooseLanguage()
{
    // The screen or the controller may be destroyed while the picker is open or the save is
    // running. These guards are checked again after each `co_await`.
    QPointer<_Page> self(this);
    QPointer<AppController> c = app();
    // The picker opens with the current language preselected.
    auto asked = pickOption<QString>(this, QStringLiteral("Язык · Language"), languageChoices(), c->settings.language);
    const std::optional<QString> key = co_await std::move(asked);
    // Nothing is saved when the picker is dismissed, the screen is gone, the controller is gone,
    // or the same key is picked again.
    if (!key || !shown(self) || !c || *key == c->settings.language)
        co_return;
    const QString chosen = *key;
    // The current locale is read before saving, because it is needed to resolve "auto" for the
    // notice.
    const QString locale = c->localeName();
    // The lambda captures a copy of the key, so the change does not depend on `key` after this
    // coroutine suspends.
    SettingsChange change = [chosen](AppSettings &a) { a.language = chosen; };
    auto step = c->saveSettings(std::move(change));
    co_await std::move(step);
    // The notice needs the screen still shown once the save has finished.
    if (!shown(self))
        co_return;
    // The new language applies from the next start, so the notice is written in it.
    const bool english = chosen == QLatin1String("en") ||
                         (chosen == QLatin1String("auto") && L::fromLocale(locale) == QLatin1String("en"));
    // Example: "en" gives the English notice. "auto" gives the English notice when `L::fromLocale`
    // maps the locale to "en". Any other key gives the other notice.
    toast(self, english ? QStringLiteral("Restart the app to change the language")
                        : QStringLiteral("Перезапустите приложение, чтобы сменить язык"));
}

QCoro::Task<> openSettings(QWidget *place, AppController *app)
{
    // A new screen is made for each call, and the coroutine finishes when `_go` does.
    auto step = _go(place, new SettingsScreen(app));
    co_await std::move(step);
}

} // namespace kiv
