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

// The protected store's key could not be had from the OS keychain (none on
// the session, locked, or refusing): nothing of the store can be read or written.
class KeychainError : public StorageError
{
public:
    using StorageError::StorageError;
};

} // namespace kiv
