/*
 * Finds the folders that may hold a module and loads a module's entry point from them.
 * moduleFolders lists the program's folder before the folder of the binary holding this code.
 * loadModuleEntry walks those folders in order, loading, resolving and checking the entry. It
 * stops at the first one `accept` takes and adds one reason to `failures` for each folder it
 * rejects, so `failures` must point to a list.
 */
#include "core/module_loader.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace kiv {

namespace {

// Looks up the binary that contains this function's own address, which is the app library even
// when a test runs it; gives an empty text when the lookup fails or, on Windows, when the path
// fills MAX_PATH.
QString folderOfThisCode()
{
#ifdef Q_OS_WIN
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&folderOfThisCode), &module))
        return {};
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return {};
    return QFileInfo(QString::fromWCharArray(path, int(length))).absolutePath();
#else
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&folderOfThisCode), &info) == 0 || !info.dli_fname || !*info.dli_fname)
        return {};
    return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath();
#endif
}

} // namespace

QStringList moduleFolders(const char *overrideVariable)
{
#ifdef KIV_TEST_BUILD
    // An unset or empty variable falls through to the usual search.
    const QString chosen = qEnvironmentVariable(overrideVariable);
    if (!chosen.isEmpty())
        return {chosen};
#else
    Q_UNUSED(overrideVariable);
#endif
    QStringList folders;
    // Without an application object the program's folder is unknown, so only this code's own
    // folder is listed.
    if (QCoreApplication::instance())
        folders << QCoreApplication::applicationDirPath();
    const QString own = folderOfThisCode();
    // Left out when it equals the program's folder, so the same folder is not tried twice.
    if (!own.isEmpty() && !folders.contains(own))
        folders << own;
    return folders;
}

ModuleEntry loadModuleEntry(const QString &file, const char *entry, const QStringList &folders,
                            const std::function<bool(ModuleEntry, QString *why)> &accept, QStringList *failures)
{
    for (const QString &folder : folders) {
        const QString path = QDir(folder).absoluteFilePath(file);
        // A missing file gets its own plain reason and the next folder is tried.
        if (!QFileInfo::exists(path)) {
            *failures << path + QStringLiteral(": not found");
            continue;
        }
        // Never unloaded: coroutines and objects of the module may outlive any owner.
        QLibrary lib(path);
        lib.setLoadHints(QLibrary::PreventUnloadHint);
        if (!lib.load()) {
            *failures << lib.errorString();
            continue;
        }
        // The entry comes back as a bare function pointer; `accept` casts it to the module's real
        // signature.
        const ModuleEntry found = reinterpret_cast<ModuleEntry>(lib.resolve(entry));
        QString why;
        if (!found) {
            *failures << path + QStringLiteral(": no entry point");
            continue;
        }
        // `accept` may turn down a library that loaded, as loadModule does when the entry gives no
        // object for its version; the load hint keeps that library loaded anyway.
        if (!accept(found, &why)) {
            *failures << path + QStringLiteral(": ") + why;
            continue;
        }
        return found;
    }
    // Also reached with no folders at all, which leaves `failures` empty; loadModule reports that
    // as having no folder to look in.
    return nullptr;
}

} // namespace kiv
