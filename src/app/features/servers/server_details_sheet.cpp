/*
 * Shows one server's read-only details in a bottom sheet and, when its button is pressed, selects
 * that server and connects to it. showServerDetails builds the sheet from the values it is given,
 * opens it and waits until the sheet's result is done. Only after that does it hand off to
 * connectPicked, which selects the server and then starts a connection unless the selection
 * already left one running or starting. The button and the coroutine share one flag, and that flag
 * is how the sheet tells a pick apart from a plain close.
 */
#include "features/servers/server_details_sheet.h"

#include "app_controller.h"
#include "core/i18n/l.h"
#include "core/widgets/bottom_sheet.h"
#include "core/widgets/primary_button.h"
#include "core/widgets/row_group.h"
#include "core/widgets/setting_row.h"
#include "core/widgets/sheet_handle.h"
#include "core/widgets/text_block.h"
#include "features/servers/flag_badge.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

namespace kiv {

// Three cases: no measurement, a negative value meaning no connection, or the value in
// milliseconds (42 gives "42 мс").
QString latencyLine(std::optional<qint64> ping)
{
    if (!ping)
        return L::tr("Не проверена");
    if (*ping < 0)
        return L::tr("Нет связи");
    return L::trf("{0} мс", {*ping});
}

QCoro::Task<> connectPicked(AppController *app, Server server, QString subscriptionId)
{
    // The controller may be destroyed while select is awaited, so every step after it goes through
    // the guard.
    QPointer<AppController> guard(app);
    co_await app->select(server, subscriptionId);
    if (!guard)
        co_return;
    // Selecting can itself leave the tunnel connected or connecting; a second connect is skipped
    // then.
    if (guard->status.is(vpn_state::connected) || guard->status.is(vpn_state::connecting))
        co_return;
    co_await guard->connect(server);
}

QCoro::Task<> showServerDetails(QWidget *place, AppController *app, Server server, QString subscriptionId,
                                std::optional<qint64> ping)
{
    // Held through a QPointer because the sheet can be destroyed while the coroutine waits on it.
    QPointer<BottomSheet> sheet = new BottomSheet(place);
    sheet->setObjectName(QStringLiteral("serverDetails"));
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(24, 0, 24, 24);
    layout->setSpacing(0);
    layout->addWidget(new SheetHandle, 0, Qt::AlignHCenter);
    layout->addSpacing(16);

    auto *head = new QHBoxLayout;
    head->setContentsMargins(0, 0, 0, 0);
    head->setSpacing(16);
    const auto code = server.countryCode();
    // A server without a country code gets an empty code for its badge.
    head->addWidget(new FlagBadge(code.value_or(QString()), 48), 0, Qt::AlignTop);
    auto *name = new TextBlock(server.name(), TextStyle{24, 500, -0.3, 1.3, false});
    name->setObjectName(QStringLiteral("name"));
    head->addWidget(name, 1);
    layout->addLayout(head);

    const QString description = server.description();
    if (!description.isEmpty()) {
        layout->addSpacing(8);
        auto *text = new TextBlock(description, TextStyle{14, 400, 0.0, 1.45, true});
        text->setObjectName(QStringLiteral("description"));
        layout->addWidget(text);
    }
    layout->addSpacing(16);

    auto line = [](const QString &title, const QString &value) {
        SettingRowSpec spec;
        spec.title = title;
        spec.value = value;
        return new SettingRow(spec);
    };
    auto *group = new RowGroup({line(L::tr("Протокол"), protocolDisplayName(server.protocol())),
                                line(L::tr("Транспорт"), server.details()),
                                line(L::tr("Адрес"), server.host() + QLatin1Char(':') + QString::number(server.port())),
                                line(L::tr("Задержка"), latencyLine(ping))});
    group->setObjectName(QStringLiteral("lines"));
    layout->addWidget(group);
    layout->addSpacing(16);

    // Shared by the button's lambda and this coroutine, so the coroutine can still read the flag
    // after the sheet has finished.
    auto picked = std::make_shared<bool>(false);
    auto *button = new PrimaryButton(L::tr("Подключиться"));
    button->setObjectName(QStringLiteral("connect"));
    button->setOnPressed([sheet, picked] {
        // A press after the sheet has finished or been destroyed does nothing, so only the first
        // press counts.
        if (!sheet || sheet->isFinished())
            return;
        *picked = true;
        sheet->finish();
    });
    layout->addWidget(button);
    sheet->setContent(content);
    // The result is taken before open, and it is checked before awaiting, so a sheet that is
    // already done is never waited on.
    const auto result = sheet->result();
    sheet->open();
    if (!result->isDone())
        co_await qCoro(result.get(), &OverlayResult::done);
    // A close by any other means leaves the flag false and connects nothing.
    if (*picked)
        co_await connectPicked(app, std::move(server), std::move(subscriptionId));
}

} // namespace kiv
