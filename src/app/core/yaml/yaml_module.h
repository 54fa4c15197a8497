#pragma once
// yaml-cpp lives in a module of its own (kiv_yaml), loaded with the first
// document read: it starts the C++ standard streams, which every start would
// pay for in memory, while only some subscriptions are YAML. Only the reader's
// own types cross; the module needs nothing else of the program.
#include "core/yaml/yaml_reader.h"

namespace kiv {

class YamlModule
{
public:
    virtual ~YamlModule() = default;
    virtual YamlLoadResult load(std::string_view utf8, const YamlLimits &limits) = 0;
};

// Raised whenever the interface above, or the reader's types, change: a
// module built from other sources refuses to load.
inline constexpr int kYamlModuleVersion = 1;

// The module's one entry point, resolved by name:
// extern "C" YamlModule *kiv_yaml_module(int version).
inline constexpr char kYamlModuleEntry[] = "kiv_yaml_module";

// Whether the YAML module is loaded; loads it when it is not yet.
bool yamlModuleLoaded();

// The reader itself: in the module, or linked in with KIV_YAML_LINKED.
YamlLoadResult loadYamlDocument(std::string_view utf8, const YamlLimits &limits);

} // namespace kiv
