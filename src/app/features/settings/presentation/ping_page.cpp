/*
 * Builds the server check page: ping method, check address, sort-by-ping and ping-on-open. All
 * four rows use SavePath::save. The address row shows only the host of the stored URL.
 */
#include "features/settings/presentation/ping_page.h"

#include "app_controller.h"
#include "core/i18n/l.h"
#include "features/settings/presentation/settings_labels.h"

#include <QUrl>

namespace kiv {

namespace {

// The host of the check address, or none when it is not a readable address.
std::optional<QString> hostOf(const QString &url)
{
    // Strict parsing rejects malformed URLs. A URL that parses but has no host, such as a bare
    // path, also gives nullopt.
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.host().isEmpty())
        return std::nullopt;
    return parsed.host();
}

} // namespace

_PingPage::_PingPage(AppController *app, QWidget *parent) : _Page(app, L::tr("Проверка серверов"), parent)
{
    setObjectName(QStringLiteral("pingPage"));
}

QList<QWidget *> _PingPage::build()
{
    const AppSettings &s = app()->settings;
    AskTextOptions check;
    // The prompt starts from the full stored URL, even though the row shows only its host. An
    // answer must match settings_rules::checkAddress.
    check.initial = s.pingUrl;
    return {
        group({
            choice<PingMethod>(L::tr("Метод пинга"), std::nullopt,
                               s.pingMethod == PingMethod::tcp ? QStringLiteral("TCP") : L::tr("Через сервер"),
                               L::tr("Метод пинга"), latencyMethods(), s.pingMethod, SavePath::save,
                               [](AppSettings &a, PingMethod method) { a.pingMethod = method; }),
            entry(L::tr("Адрес проверки"), std::nullopt, hostOf(s.pingUrl), L::tr("Адрес проверки"), check,
                  SavePath::save,
                  answers::matching(settings_rules::checkAddress,
                                    [](AppSettings &a, QString text) { a.pingUrl = text; })),
            toggle(L::tr("Сортировать по пингу"), std::nullopt, s.sortByPing, SavePath::save,
                   [](AppSettings &a, bool on) { a.sortByPing = on; }),
            toggle(L::tr("Проверять при открытии"), std::nullopt, s.pingOnOpen, SavePath::save,
                   [](AppSettings &a, bool on) { a.pingOnOpen = on; }),
        }),
    };
}

} // namespace kiv
