#pragma once
// A compact form of a JSON value (MessagePack) for values held by the
// thousand, such as each server's outbound. Keys keep their order.
#include "core/json.h"

#include <cstdint>
#include <vector>

namespace kiv {

std::vector<std::uint8_t> packJson(const Json &value);
// Unreadable bytes give a discarded value.
Json unpackJson(const std::vector<std::uint8_t> &bytes);

} // namespace kiv
