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

} // namespace kiv
