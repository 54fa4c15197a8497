/*
 * Runs the sending side of a device migration as one coroutine and hands the receiving side to the
 * remote import screen. Sending exports a backup and asks how to reach the new device, by scanning
 * its code or typing it. It then delivers the encoded backup, with this device's model, to that
 * code and reports the outcome in a toast. After every await it checks that the controller still
 * exists and that the starting screen is still shown, and stops quietly otherwise.
 */
#include "features/subscription/presentation/migration.h"

#include "app_controller.h"
#include "core/i18n/l.h"
#include "core/net/transport_error.h"
#include "core/widgets/prompts.h"
#include "core/widgets/toast.h"
#include "features/subscription/data/handoff/backup_text.h"
#include "features/subscription/data/handoff/tv_delivery.h"
#include "features/subscription/data/handoff/tv_format_error.h"
#include "features/subscription/data/handoff/tv_status_error.h"
#include "features/subscription/presentation/remote_import_screen.h"
#include "features/subscription/presentation/scanner_screen.h"
#include "navigator.h"

#include <QPointer>

namespace kiv {

namespace {

QString formatFailureText(const QString &word)
{
    // "old", "used" and "expired" each have their own message. Any other word from a format error
    // gets the generic wrong-code text.
    if (word == QLatin1String("old"))
        return L::tr(QStringLiteral("На новом устройстве старая версия kiv. Обновите её и откройте перенос заново"));
    if (word == QLatin1String("used"))
        return L::tr(QStringLiteral("Этот код уже использован. На телевизоре появится новый, введите его"));
    if (word == QLatin1String("expired"))
        return L::tr(QStringLiteral("Код устарел. Откройте перенос на новом устройстве заново"));
    return L::tr(
        QStringLiteral("Неверный код. На новом устройстве откройте Настройки → «Перенести с другого устройства»"));
}

// The user has not left the screen the dialogue started on. A page opened
// over it or the window hidden to the tray keeps it from view, not from the
// outcome.
bool shown(const QPointer<QWidget> &place)
{
    // A destroyed place counts as left.
    if (!place)
        return false;
    const Navigator *nav = Navigator::of(place);
    // Outside any navigator, visibility is the only test.
    if (!nav)
        return place->isVisible();
    // On the home page, or inside a page still pushed.
    for (const QWidget *w = place; w; w = w->parentWidget()) {
        // Walking up from place, it counts as shown if an ancestor is the navigator, its home
        // page, or a widget the navigator still has a frame for. A popped page has no frame, so a
        // dialogue started there stops.
        if (w == nav || w == nav->home() || nav->frameOf(w))
            return true;
    }
    return false;
}

} // namespace

QCoro::Task<> sendMigration(QWidget *placeWidget, AppController *appPtr)
{
    QPointer<QWidget> place(placeWidget);
    QPointer<AppController> app(appPtr);
    if (!app)
        co_return;
    // exportBackup returns the backup JSON and a count; the count only changes the wording of the
    // final toast.
    const std::pair<Json, int> exported = app->exportBackup();
    const Json &backup = exported.first;
    const int leftOut = exported.second;
    const auto subs = backup.find("subs");
    // Stops with an error toast when "subs" is missing, is not an array, or is empty.
    if (subs == backup.end() || !subs->is_array() || subs->empty()) {
        toast(place, L::tr(QStringLiteral("Переносить нечего: добавьте подписку")), true);
        co_return;
    }
    std::vector<std::pair<QString, QString>> options{
        {QStringLiteral("scan"), L::tr(QStringLiteral("Сканировать код с нового устройства"))},
        {QStringLiteral("code"), L::tr(QStringLiteral("Ввести код вручную"))},
    };
    const std::optional<QString> how = co_await pickOption<QString>(
        place, L::tr(QStringLiteral("Перенести на другое устройство")), std::move(options), std::nullopt);
    // A dismissed choice ends the dialogue, as does leaving the screen or losing the controller
    // while the choice was open.
    if (!how || !shown(place) || !app)
        co_return;
    std::optional<QString> target;
    if (*how == QLatin1String("scan")) {
        target = co_await openScanner(place, app, true);
    } else {
        AskTextOptions ask;
        ask.hint = QStringLiteral("R2T 8WH 5NC");
        target = co_await askText(place, L::tr(QStringLiteral("Код с нового устройства")), ask);
    }
    // Blank input counts as cancelled. The code is trimmed again when it is sent.
    if (!target || target->trimmed().isEmpty() || !shown(place) || !app)
        co_return;
    // The scanner's own manual entry already added what the user wanted.
    if (*target == QLatin1String("added"))
        co_return;

    // The payload holds the backup encoded as text and the model entry from the controller's
    // device map.
    Json payload = Json::object();
    payload["backup"] = toStd(encodeBackupText(backup));
    payload["device"] = toStd(app->device.value(QStringLiteral("model")));

    std::optional<QString> failure;
    bool otherFailure = false;
    // Format, transport and status errors each become a toast message. Any other exception ends
    // the dialogue silently, as if the screen had been left.
    try {
        co_await TvDelivery::deliverToTv(target->trimmed(), payload);
    } catch (const TvFormatError &e) {
        failure = formatFailureText(e.word());
    } catch (const net::TransportError &) {
        failure = L::tr(QStringLiteral("Не удалось отправить. Проверьте интернет и попробуйте ещё раз"));
    } catch (const TvStatusError &) {
        failure = L::tr(QStringLiteral("Не удалось отправить. Проверьте интернет и попробуйте ещё раз"));
    } catch (...) {
        otherFailure = true;
    }
    if (!shown(place) || otherFailure)
        co_return;
    if (failure) {
        toast(place, *failure, true);
        co_return;
    }
    // A positive count is put through the plural form of the subscription word before going into
    // the sentence.
    if (leftOut > 0)
        toast(place, L::trf(QStringLiteral("Готово. {0} со скрытыми настройками добавьте на новом устройстве ссылкой "
                                           "сервиса"),
                            {L::plural(leftOut, PluralWord::subscription)}));
    else
        toast(place, L::tr(QStringLiteral("Готово: подписки и настройки на новом устройстве")));
}

QCoro::Task<> receiveMigration(QWidget *place, AppController *app)
{
    // The third argument is passed as true, and the screen's result is not used.
    co_await openRemoteImport(place, app, true);
}

} // namespace kiv
