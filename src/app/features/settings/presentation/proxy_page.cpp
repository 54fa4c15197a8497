/*
 * Builds the local proxy page from the settings in force: two port rows, a LAN-access switch with
 * login and password rows, and a line giving the addresses programs should use. Every row stores
 * its change on the apply path, so the change is saved and the core reconnects when connected. The
 * base page then builds the rows again from the new settings. Subtitles, the password row and the
 * address line are fixed when the page is built, from the mode, login and ports at that moment.
 */
#include "features/settings/presentation/proxy_page.h"

#include "app_controller.h"
#include "core/i18n/l.h"
#include "core/widgets/text_block.h"

namespace kiv {

namespace {

// The prompt opens holding the current port as text with a numeric keyboard; for example, port
// 1080 opens as "1080".
AskTextOptions portPrompt(qint64 port)
{
    AskTextOptions ask;
    ask.initial = QString::number(port);
    ask.keyboard = TextKeyboard::number;
    return ask;
}

} // namespace

_ProxyPage::_ProxyPage(AppController *app, QWidget *parent) : _Page(app, L::tr("Локальный прокси"), parent)
{
    setObjectName(QStringLiteral("proxyPage"));
}

QList<QWidget *> _ProxyPage::build()
{
    const AppSettings &s = app()->settings;
    // Port entry: the row's title, the current port and the field to set.
    const auto port = [this](QString title, qint64 current, std::function<void(AppSettings &, qint64)> set,
                             std::optional<QString> subtitle) {
        // The row title doubles as the prompt title. A typed number is stored only when
        // answers::wholeNumber parses it and settings_rules::kPort holds it; any other answer, and
        // a dismissed prompt, stores nothing.
        return entry(title, std::move(subtitle), QString::number(current), title, portPrompt(current), SavePath::apply,
                     answers::wholeNumber(settings_rules::kPort, std::move(set)));
    };
    AskTextOptions login;
    login.initial = s.proxyUser;
    AskTextOptions password;
    // Only the password prompt masks what is typed; the login prompt shows it.
    password.initial = s.proxyPass;
    password.masked = true;

    auto *address = new TextBlock(
        L::trf("Адрес для программ: SOCKS5 {0}:{1}, HTTP {0}:{2}",
               {s.allowLan ? L::tr("IP этого устройства") : QStringLiteral("127.0.0.1"), s.socksPort, s.httpPort}),
        text_styles::bodySmall);
    address->setObjectName(QStringLiteral("addressLine"));
    // The SOCKS5 subtitle warns that ports are closed only when the mode is tun and proxyWithVpn
    // is off. The login is stored trimmed and the password as typed, so an empty answer clears
    // either one. Without a login the password row is nullptr, and group skips it.
    return {
        group({
            toggle(L::tr("Прокси и в режиме VPN"),
                   L::tr("Порты открыты вместе с туннелем: другие устройства и программы могут выходить через kiv"),
                   s.proxyWithVpn, SavePath::apply, [](AppSettings &a, bool on) { a.proxyWithVpn = on; }),
            port(
                L::tr("Порт SOCKS5"), s.socksPort, [](AppSettings &a, qint64 n) { a.socksPort = n; },
                !s.proxyWithVpn && s.proxyMode == ProxyMode::tun ? std::optional(L::tr("В режиме VPN порты закрыты"))
                                                                 : std::nullopt),
            port(
                L::tr("Порт HTTP"), s.httpPort, [](AppSettings &a, qint64 n) { a.httpPort = n; }, std::nullopt),
        }),
        gap(kGroupGap),
        group({
            toggle(L::tr("Доступ из локальной сети"),
                   s.proxyUser.isEmpty() ? L::tr("Без пароля любое устройство в сети сможет выйти через ваш VPN. "
                                                 "Задайте логин и пароль")
                                         : L::tr("Устройства в сети подключаются с логином и паролем"),
                   s.allowLan, SavePath::apply, [](AppSettings &a, bool on) { a.allowLan = on; }),
            entry(L::tr("Логин"), std::nullopt, s.proxyUser.isEmpty() ? L::tr("Без пароля") : s.proxyUser,
                  L::tr("Логин"), login, SavePath::apply,
                  answers::anyText([](AppSettings &a, QString text) { a.proxyUser = text.trimmed(); })),
            s.proxyUser.isEmpty()
                ? nullptr
                : entry(L::tr("Пароль"), std::nullopt,
                        s.proxyPass.isEmpty() ? L::tr("Не задан") : QStringLiteral("••••••"), L::tr("Пароль"), password,
                        SavePath::apply, answers::anyText([](AppSettings &a, QString text) { a.proxyPass = text; })),
        }),
        gap(8),
        address,
    };
}

} // namespace kiv
