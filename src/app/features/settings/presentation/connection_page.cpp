/*
 * Builds the connection settings page as two groups of rows read from the controller's current
 * settings. Each row has a lambda that edits an AppSettings record and a SavePath. SavePath::save
 * rows cover auto-selection, launch and boot behaviour and protocol, while SavePath::apply rows
 * cover mode, system proxy and MTU.
 */
#include "features/settings/presentation/connection_page.h"

#include "app_controller.h"
#include "core/async.h"
#include "core/i18n/l.h"
#include "features/settings/presentation/settings_labels.h"

namespace kiv {

_ConnectionPage::_ConnectionPage(AppController *app, QWidget *parent) : _Page(app, L::tr("Подключение"), parent)
{
    setObjectName(QStringLiteral("connectionPage"));
}

QList<QWidget *> _ConnectionPage::build()
{
    AppController *c = app();
    const AppSettings &s = c->settings;
    // The MTU prompt opens on the current value with a numeric keyboard.
    AskTextOptions mtu;
    mtu.initial = QString::number(s.mtu);
    mtu.keyboard = TextKeyboard::number;
    // On TV the mode row is nullptr, and the system proxy row is nullptr unless proxy-only mode is
    // stored. The boot toggle also calls backend setAutoBoot without waiting for it. The MTU
    // answer must be a whole number within settings_rules::kMtu.
    return {
        group({
            toggle(L::tr("Автовыбор сервера"), L::tr("Самый быстрый в последней подписке"), s.autoFastest,
                   SavePath::save, [](AppSettings &a, bool on) { a.autoFastest = on; }),
            toggle(L::tr("Подключаться при запуске"), std::nullopt, s.autoConnectOnLaunch, SavePath::save,
                   [](AppSettings &a, bool on) { a.autoConnectOnLaunch = on; }),
            toggle(
                L::tr("Запускать вместе с системой"), std::nullopt, s.autoConnectOnBoot, SavePath::save,
                [](AppSettings &a, bool on) { a.autoConnectOnBoot = on; },
                [c](bool on) {
                    // The system's own switch follows at once; a failure is only logged.
                    fireAndForget(c->backend->setAutoBoot(on), "auto-start");
                }),
            choice<QString>(L::tr("Предпочитаемый протокол"), L::tr("Для автовыбора сервера"),
                            labelOf(_protocols(), s.preferredProtocol), L::tr("Протокол"), _protocols(),
                            s.preferredProtocol, SavePath::save,
                            [](AppSettings &a, QString protocol) { a.preferredProtocol = protocol; }),
        }),
        gap(kGroupGap),
        group({
            c->isTv()
                ? nullptr
                : choice<ProxyMode>(L::tr("Режим работы"), L::tr("Режим VPN требует прав администратора"),
                                    s.proxyMode == ProxyMode::tun ? QStringLiteral("VPN") : L::tr("Только прокси"),
                                    L::tr("Режим работы"), connectionModes(), s.proxyMode, SavePath::apply,
                                    [](AppSettings &a, ProxyMode mode) { a.proxyMode = mode; }),
            s.proxyMode == ProxyMode::proxyOnly
                ? toggle(L::tr("Системный прокси"), L::tr("Браузер и программы пойдут через kiv"), s.systemProxy,
                         SavePath::apply, [](AppSettings &a, bool on) { a.systemProxy = on; })
                : nullptr,
            entry(QStringLiteral("MTU"), std::nullopt, QString::number(s.mtu), QStringLiteral("MTU"), mtu,
                  SavePath::apply,
                  answers::wholeNumber(settings_rules::kMtu, [](AppSettings &a, qint64 n) { a.mtu = n; })),
        }),
    };
}

} // namespace kiv
