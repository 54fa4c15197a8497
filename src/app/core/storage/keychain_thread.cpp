/*
 * Forwards keychain reads, writes and start hooks to a separately loaded module, loaded on first
 * use. When it cannot be loaded, each request gets an already failed answer and the hook runs at
 * once.
 */
#include "core/storage/keychain_thread.h"

#include "core/module_loader.h"
#include "core/storage/keychain_module.h"

#include <QLoggingCategory>
#include <QPromise>

// The build names the file; builds of these sources without the module
// (the fuzz targets) take the usual name.
#ifndef KIV_KEYCHAIN_MODULE_FILE
#ifdef Q_OS_WIN
#define KIV_KEYCHAIN_MODULE_FILE "kiv_keychain.dll"
#else
#define KIV_KEYCHAIN_MODULE_FILE "libkiv_keychain.so"
#endif
#endif

Q_LOGGING_CATEGORY(lcKeychainModule, "kiv.keychain")

namespace kiv::keychain {

namespace {

KeychainModule *module()
{
    // Thread-safe and once: a missing module is said once, not at every request.
    static KeychainModule *const loaded = [] {
        QString why;
        // The folders come from moduleFolders with KIV_KEYCHAIN_MODULE_DIR. `why` receives the
        // reason for a failed load, used by the single warning below.
        KeychainModule *found =
            loadModule<KeychainModule>(QStringLiteral(KIV_KEYCHAIN_MODULE_FILE), kKeychainModuleEntry,
                                       kKeychainModuleVersion, moduleFolders("KIV_KEYCHAIN_MODULE_DIR"), &why);
        if (!found)
            qCWarning(lcKeychainModule, "keychain module could not be loaded: %s", qUtf8Printable(why));
        // A null result is kept as well, so a failed load is not tried again for the rest of the
        // process.
        return found;
    }();
    return loaded;
}

QFuture<Answer> unavailable()
{
    QPromise<Answer> promise;
    promise.start();
    // Both ok and notFound are false, so KeychainKeySource treats this as a keychain error and
    // does not make a new key.
    promise.addResult(Answer{false, false, QStringLiteral("the keychain could not be loaded"), {}});
    promise.finish();
    return promise.future();
}

} // namespace

bool moduleLoaded()
{
    return module() != nullptr;
}

void afterStarts(std::function<void()> next)
{
    if (KeychainModule *m = module())
        m->afterStarts(std::move(next));
    else
        next();
}

QFuture<Answer> read(const QString &service, const QString &entry)
{
    KeychainModule *m = module();
    return m ? m->read(service, entry) : unavailable();
}

QFuture<Answer> write(const QString &service, const QString &entry, const QByteArray &data)
{
    KeychainModule *m = module();
    return m ? m->write(service, entry, data) : unavailable();
}

} // namespace kiv::keychain
