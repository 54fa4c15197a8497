#pragma once
// Parts of the program that bring heavy libraries (sockets, the keychain)
// live in modules beside it, loaded on first use and never unloaded.
#include <QString>
#include <QStringList>

#include <functional>

namespace kiv {

// Where a module is looked for: the program's folder, then the folder of the
// binary holding this code (tests and benchmarks reach it through the app
// library). In test builds only, the environment value `overrideVariable`
// names the one folder instead.
QStringList moduleFolders(const char *overrideVariable);

// The entry point `entry` of `file` from the first of `folders` where it
// loads and `accept` takes it; null otherwise, with the reason for each
// folder in `failures`.
using ModuleEntry = void (*)();
ModuleEntry loadModuleEntry(const QString &file, const char *entry, const QStringList &folders,
                            const std::function<bool(ModuleEntry, QString *why)> &accept, QStringList *failures);

// The object a module's entry point `Module *entry(int version)` gives for
// this build's `version` (a module built from other sources gives none),
// from the first of `folders` that has one; null otherwise, with `problem`
// saying why for each folder.
template <typename Module>
Module *loadModule(const QString &file, const char *entry, int version, const QStringList &folders, QString *problem)
{
    Module *module = nullptr;
    QStringList failures;
    loadModuleEntry(
        file, entry, folders,
        [&module, version](ModuleEntry found, QString *why) {
            module = reinterpret_cast<Module *(*)(int)>(found)(version);
            if (!module)
                *why = QStringLiteral("built from other sources");
            return module != nullptr;
        },
        &failures);
    if (!module && problem)
        *problem = failures.isEmpty() ? QStringLiteral("no folder to look in") : failures.join(QStringLiteral("; "));
    return module;
}

} // namespace kiv
