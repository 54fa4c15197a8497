/*
 * Builds the diagnostics page as one group: a log-level choice applied at once, a row that opens
 * the log viewer, and the core and app versions.
 */
#include "features/settings/presentation/diagnostics_page.h"

#include "app_controller.h"
#include "core/async.h"
#include "core/i18n/l.h"
#include "features/settings/presentation/logs_screen.h"
#include "features/settings/presentation/settings_labels.h"

namespace kiv {

_DiagnosticsPage::_DiagnosticsPage(AppController *app, QWidget *parent) : _Page(app, L::tr("Диагностика"), parent)
{
    setObjectName(QStringLiteral("diagnosticsPage"));
}

QList<QWidget *> _DiagnosticsPage::build()
{
    AppController *c = app();
    const AppSettings &s = c->settings;
    // An empty device version becomes nullopt rather than being shown as empty text.
    const QString version = c->device.value(QStringLiteral("version"));
    return {
        group({
            choice<QString>(L::tr("Уровень журнала"), std::nullopt, s.logLevel, L::tr("Уровень журнала"), logLevels(),
                            s.logLevel, SavePath::apply, [](AppSettings &a, QString level) { a.logLevel = level; }),
            action(L::tr("Журнал"), std::nullopt, std::nullopt,
                   [this, c] { fireAndForget(_go(this, new _LogsScreen(c)), "log viewer"); }),
            info(QStringLiteral("Ядро Xray"), coreVersionNumber(c->coreVersion)),
            info(L::tr("Версия приложения"), version.isEmpty() ? std::nullopt : std::optional<QString>(version)),
        }),
    };
}

} // namespace kiv
