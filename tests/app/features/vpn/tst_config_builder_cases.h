#pragma once
// Inputs of one golden configuration. Null texts are "not given".
#include <vector>

namespace kiv::test {

struct GoldenCase
{
    const char *name;     // golden file name
    const char *kind;     // "build", "ping" or "mihomo"
    const char *outbound; // the server's outbound
    const char *config;   // its whole configuration
    const char *settings; // settings keys that differ from the defaults
    const char *provider; // provider parameters
    const char *routing;  // the subscription's routing profile
    const char *address;  // pre-resolved server address
};

const std::vector<GoldenCase> &goldenCases();

} // namespace kiv::test
