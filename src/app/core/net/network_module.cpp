#include "core/net/network_module.h"

#include "core/module_loader.h"
#include "core/net/curl_library.h"
#include "core/net/network_module_loader.h"

#include <QLoggingCategory>
#include <QThreadPool>

// The build names the file; builds of these sources without the module
// (the fuzz targets) take the usual name.
#ifndef KIV_NETWORK_MODULE_FILE
#ifdef Q_OS_WIN
#define KIV_NETWORK_MODULE_FILE "kiv_network.dll"
#else
#define KIV_NETWORK_MODULE_FILE "libkiv_network.so"
#endif
#endif

Q_LOGGING_CATEGORY(lcNetworkModule, "kiv.network")

namespace kiv::net {

QString networkModuleFile()
{
    return QStringLiteral(KIV_NETWORK_MODULE_FILE);
}

NetworkModule *loadNetworkModule(const QStringList &folders, QString *problem)
{
    QString why;
    NetworkModule *module =
        loadModule<NetworkModule>(networkModuleFile(), kNetworkModuleEntry, kNetworkModuleVersion, folders, &why);
    if (!module && problem)
        *problem = QStringLiteral("network module could not be loaded: ") + why;
    return module;
}

NetworkModule *networkModule()
{
    // Thread-safe and once: a missing module is said once, not at every probe.
    static NetworkModule *const module = [] {
        QString problem;
        NetworkModule *loaded = loadNetworkModule(moduleFolders("KIV_NETWORK_MODULE_DIR"), &problem);
        if (!loaded)
            qCWarning(lcNetworkModule, "%s", qUtf8Printable(problem));
        return loaded;
    }();
    return module;
}

void preloadOnWorker()
{
    QThreadPool::globalInstance()->start([] {
        curlLibrary();
        networkModule();
    });
}

} // namespace kiv::net
