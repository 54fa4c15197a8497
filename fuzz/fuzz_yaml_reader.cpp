// Any bytes as a YAML document: never a throw, and what loads stays within
// the reader's nesting and node caps.
#include "core/yaml/yaml_reader.h"
#include "fuzz_check.h"

#include <utility>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    kiv::YamlLimits limits;
    limits.maxNodes = 20'000;
    const kiv::YamlLoadResult loaded =
        kiv::loadYaml(std::string_view(reinterpret_cast<const char *>(data), size), limits);
    if (!loaded.root) {
        kiv::fuzz::check(!loaded.error.isEmpty(), "a load error without a message");
        return 0;
    }
    // Walked without recursion, so the check itself cannot overflow.
    std::size_t nodes = 0;
    std::vector<std::pair<const kiv::YamlValue *, int>> stack{{&*loaded.root, 0}};
    while (!stack.empty()) {
        const auto [v, depth] = stack.back();
        stack.pop_back();
        ++nodes;
        kiv::fuzz::check(depth <= limits.maxDepth + 1, "nesting beyond the cap");
        for (const kiv::YamlValue &item : v->items())
            stack.emplace_back(&item, depth + 1);
        for (const kiv::YamlValue::Entry &e : v->entries()) {
            stack.emplace_back(&e.key, depth + 1);
            stack.emplace_back(&e.value, depth + 1);
        }
    }
    kiv::fuzz::check(nodes <= limits.maxNodes * 2 + 1, "more nodes than the cap");
    (void)loaded.root->textForm();
    if (const auto json = loaded.root->toJson())
        (void)kiv::YamlValue::fromJson(*json);
    return 0;
}
