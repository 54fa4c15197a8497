#pragma once
// Reading values of Clash proxy maps and groups (shared by the document files).
#include "core/yaml/yaml_value.h"

#include <QString>

#include <optional>

namespace kiv::Mihomo {

// Thrown where a single value is read and a list or a map stands instead;
// the entry that holds it is left out, the rest of the document still reads.
struct NotScalar
{
};

// The value under `key`; nullptr when absent or null.
const YamlValue *value(const YamlValue &map, const char *key);
// The text form of the value under `key`; empty when absent. NotScalar for a
// list or a map (so do textOrNone and encoded).
QString text(const YamlValue &map, const char *key);
// The map under `key`, nullptr when absent; BodyFormatError when it is not a map.
const YamlValue *mapBlock(const YamlValue &map, const char *key);
// The list under `key`, nullptr when absent; BodyFormatError when it is not a list.
const YamlValue *listBlock(const YamlValue &map, const char *key);

// None when absent or the text is empty, else the text.
std::optional<QString> textOrNone(const YamlValue *v);
// A list: none when empty, else its items' texts joined by ","; else as textOrNone.
std::optional<QString> listText(const YamlValue *v);
// The first entry of a header map whose key is "host" in any letter case.
std::optional<QString> hostHeader(const YamlValue *headers);
// The text form (empty when absent), URI-component encoded.
QString encoded(const YamlValue *v);

} // namespace kiv::Mihomo
