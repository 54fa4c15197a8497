#pragma once
// How networkModule() finds the module, open to tests.
#include <QString>
#include <QStringList>

namespace kiv::net {

class NetworkModule;

// The module's file name in a folder.
QString networkModuleFile();

// The module from the first of `folders` that holds a loadable one of this
// build; null with `problem` saying why for each folder otherwise.
NetworkModule *loadNetworkModule(const QStringList &folders, QString *problem);

} // namespace kiv::net
