#include "app_entry.h"

#include "app_controller.h"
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
    KivAppOptions options;
    options.deferStart = true;
    return new KivApp(new AppController, true, std::move(options));
}

void appStart()
{
    // The start goes first: its stores and keychain answer while the fonts
    // are registered. Nothing with text is built before a later turn.
    if (KivApp *app = KivApp::instance())
        app->start();
    // The empty first frame draws no text.
    registerAppFonts();
}

void appRequestExit()
{
    if (KivApp *app = KivApp::instance())
        app->requestExit();
    else
        QCoreApplication::exit(0);
}

} // namespace kiv
