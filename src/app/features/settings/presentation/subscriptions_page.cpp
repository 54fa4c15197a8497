/*
 * Builds the subscription update page: a launch-update toggle and an interval choice, both saved
 * at once through `SavePath::save`. A device section follows with one HWID row. Tapping that row
 * copies the id to the clipboard and confirms with a toast.
 */
#include "features/settings/presentation/subscriptions_page.h"

#include "app_controller.h"
#include "core/i18n/l.h"
#include "core/widgets/section_title.h"
#include "core/widgets/setting_row.h"
#include "core/widgets/toast.h"
#include "features/settings/presentation/settings_labels.h"

#include <QClipboard>
#include <QGuiApplication>

namespace kiv {

_SubscriptionsPage::_SubscriptionsPage(AppController *app, QWidget *parent)
    : _Page(app, L::tr("Обновление подписок"), parent)
{
    setObjectName(QStringLiteral("subscriptionsPage"));
}

void _SubscriptionsPage::copyHwid()
{
    // The id is read again at tap time rather than taken from the row's shown value.
    QGuiApplication::clipboard()->setText(app()->hwid());
    toast(this, L::tr("Скопировано"));
}

QList<QWidget *> _SubscriptionsPage::build()
{
    const AppSettings &s = app()->settings;
    SettingRowSpec hwid;
    hwid.title = QStringLiteral("HWID");
    hwid.value = app()->hwid();
    hwid.icon = icons::copy();
    hwid.onTap = [this] { copyHwid(); };
    auto *hwidRow = new SettingRow(std::move(hwid));
    hwidRow->setObjectName(QStringLiteral("HWID"));
    return {
        group({
            toggle(L::tr("Обновлять при запуске"), std::nullopt, s.updateOnLaunch, SavePath::save,
                   [](AppSettings &a, bool on) { a.updateOnLaunch = on; }),
            choice<qint64>(L::tr("Интервал"), std::nullopt,
                           s.updateHours != 0 ? L::plural(s.updateHours, PluralWord::hour) : L::tr("Из подписки"),
                           L::tr("Интервал обновления"), updateIntervals(), s.updateHours, SavePath::save,
                           [](AppSettings &a, qint64 hours) { a.updateHours = hours; }),
        }),
        new SectionTitle(L::tr("Устройство")),
        group({hwidRow}),
    };
}

} // namespace kiv
