#pragma once
// The sealed envelope {"v": 1, "n", "d", "t"} that the link service writes:
// an HMAC-SHA-256 tag over the nonce and ciphertext, and an HMAC-SHA-256
// keystream with a 4-byte big-endian block counter.
#include "core/json.h"

#include <QByteArray>

#include <optional>

namespace kiv {

// The JSON object inside, or none for anything wrong. Never throws.
std::optional<Json> openSealed(const QByteArray &key, const Json &envelope);

} // namespace kiv
