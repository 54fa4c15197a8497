#pragma once
// The one place for decoding outside text. Each caller uses exactly the form
// it is given: strict forms fail on bad input, lenient forms replace it.
#include "core/json.h"

#include <QString>

namespace kiv::encoding {

// The text form of a JSON value: a text as itself, a number as its decimal
// text, a boolean as "true"/"false", null as empty, anything else as compact JSON.
QString jsonTextForm(const Json &value);

} // namespace kiv::encoding
