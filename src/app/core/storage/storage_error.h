#pragma once
#include <stdexcept>

namespace kiv {

// A store could not be read or written. The message names the store and the
// cause, never a stored value.
class StorageError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

} // namespace kiv
