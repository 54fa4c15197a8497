#include "core/yaml/yaml_reader.h"

#include "core/yaml/yaml_module.h"

#ifndef KIV_YAML_LINKED
#include "core/module_loader.h"

#include <QLoggingCategory>

// The build names the file; builds of these sources without the module
// take the usual name.
#ifndef KIV_YAML_MODULE_FILE
#ifdef Q_OS_WIN
#define KIV_YAML_MODULE_FILE "kiv_yaml.dll"
#else
#define KIV_YAML_MODULE_FILE "libkiv_yaml.so"
#endif
#endif

Q_LOGGING_CATEGORY(lcYamlModule, "kiv.yaml")
#endif

namespace kiv {

#ifndef KIV_YAML_LINKED
namespace {

YamlModule *module()
{
    // Thread-safe and once: documents are read on workers, and a missing
    // module is said once.
    static YamlModule *const loaded = [] {
        QString why;
        YamlModule *found = loadModule<YamlModule>(QStringLiteral(KIV_YAML_MODULE_FILE), kYamlModuleEntry,
                                                   kYamlModuleVersion, moduleFolders("KIV_YAML_MODULE_DIR"), &why);
        if (!found)
            qCWarning(lcYamlModule, "YAML module could not be loaded: %s", qUtf8Printable(why));
        return found;
    }();
    return loaded;
}

} // namespace
#endif

bool yamlModuleLoaded()
{
#ifdef KIV_YAML_LINKED
    return true;
#else
    return module() != nullptr;
#endif
}

YamlLoadResult loadYaml(std::string_view utf8, const YamlLimits &limits)
{
#ifdef KIV_YAML_LINKED
    return loadYamlDocument(utf8, limits);
#else
    if (YamlModule *m = module())
        return m->load(utf8, limits);
    YamlLoadResult failed;
    failed.error = QStringLiteral("the YAML reader could not be loaded");
    return failed;
#endif
}

} // namespace kiv
