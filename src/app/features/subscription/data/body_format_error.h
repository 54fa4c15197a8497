#pragma once
// A subscription document holds a value of the wrong kind where a map or a
// list is required (or a proxy map that cannot be written as JSON). Raised
// out of `parseSubscriptionBody` and the Clash document conversion; the
// caller's error handling applies.
#include <stdexcept>

namespace kiv {

class BodyFormatError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

} // namespace kiv
