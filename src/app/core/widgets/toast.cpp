/*
 * Finds the notice host that holds place and posts the text as an error or a success. Without a
 * host or service, nothing happens.
 */
#include "core/widgets/toast.h"

#include "core/widgets/notification_host.h"

namespace kiv {

void toast(const QWidget *place, const QString &text, bool isError)
{
    NotificationHost *host = NotificationHost::find(place);
    if (!host || !host->service())
        return;
    if (isError)
        host->service()->error(text);
    else
        host->service()->success(text);
}

} // namespace kiv
