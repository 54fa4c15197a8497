#include "app_entry.h"

#include "app_controller.h"
#include "core/storage/protected_store.h"
#include "core/theme/fonts.h"
#include "core/vpn/pending_link.h"
#include "root_view.h"

#include <QCoreApplication>

namespace kiv {

std::optional<QString> linkFromArguments(const QStringList &entryArgs)
{
    // Only the first argument, and only a program link (letter case counts).
    if (!entryArgs.isEmpty() && entryArgs.first().startsWith(QLatin1String("kiv:")))
        return entryArgs.first();
    return std::nullopt;
}

QWidget *appMain(const QStringList &entryArgs)
{
    setPendingLink(linkFromArguments(entryArgs));
    // While the window shows its first frame.
    ProtectedStore::shared()->warmUp();
    KivAppOptions options;
    options.deferStart = true;
    return new KivApp(new AppController, true, std::move(options));
}

void appStart()
{
    // The start goes first: its stores and keychain answer meanwhile.
    if (KivApp *app = KivApp::instance())
        app->start();
    // After the first frame, which draws no text: beside it a worker costs
    // the frame more than it saves.
    prepareFontsOnWorker();
}

void appRequestExit()
{
    if (KivApp *app = KivApp::instance())
        app->requestExit();
    else
        QCoreApplication::exit(0);
}

} // namespace kiv
