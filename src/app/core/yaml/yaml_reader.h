#pragma once
// The YAML reader (yaml-cpp underneath), which also reads JSON. It applies
// "<<" merge keys, types plain scalars by the YAML 1.2 core schema (quoted
// scalars stay text) and expands aliases, with caps on the expanded node
// count and the nesting depth: an alias bomb is a load error, not a crash.
#include "core/yaml/yaml_value.h"

#include <QString>

#include <optional>
#include <string_view>

namespace kiv {

struct YamlLimits
{
    // Nodes of the expanded document, keys and copies of aliased and merged
    // nodes included.
    std::size_t maxNodes = 1'000'000;
    // Nesting of lists and maps.
    int maxDepth = 100;
};

struct YamlLoadResult
{
    // The first document's root (null for an empty text); none on a load error.
    std::optional<YamlValue> root;
    QString error;
};

// Loads the first document of UTF-8 text. Never throws.
YamlLoadResult loadYaml(std::string_view utf8, const YamlLimits &limits = {});

} // namespace kiv
