#include "app_entry.h"

#include "app_controller.h"
#include "core/storage/protected_store.h"
#include "core/theme/fonts.h"
#include "core/vpn/pending_link.h"
#include "root_view.h"

#include <QCoreApplication>
#include <QFontDatabase>
#include <QThreadPool>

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
    // The system's fonts are listed and ours registered on a worker: each
    // reads through every face, and the font database is locked meanwhile.
    QThreadPool::globalInstance()->start([] {
        QFontDatabase::families();
        registerAppFonts();
    });
    KivAppOptions options;
    options.deferStart = true;
    return new KivApp(new AppController, true, std::move(options));
}

void appStart()
{
    // The start goes first: its stores and keychain answer while the fonts
    // are registered, on a later turn. The empty first frame draws no text.
    if (KivApp *app = KivApp::instance())
        app->start();
}

void appRequestExit()
{
    if (KivApp *app = KivApp::instance())
        app->requestExit();
    else
        QCoreApplication::exit(0);
}

} // namespace kiv
