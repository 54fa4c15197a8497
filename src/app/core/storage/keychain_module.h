#pragma once
// QtKeychain and what it loads live in a module of their own (kiv_keychain),
// loaded with the first keychain request: a start with nothing stored never
// asks the keychain. Only Qt Core types cross; the module needs nothing of
// the program.
#include "core/storage/keychain_thread.h"

#include <functional>

namespace kiv::keychain {

class KeychainModule
{
public:
    virtual ~KeychainModule() = default;
    virtual QFuture<Answer> read(const QString &service, const QString &entry) = 0;
    virtual QFuture<Answer> write(const QString &service, const QString &entry, const QByteArray &data) = 0;
    // Runs `next` on the module's thread once the requests made before have
    // started there (their libraries loaded, their first messages sent).
    virtual void afterStarts(std::function<void()> next) = 0;
};

// Raised whenever the interface above changes: a module built from other
// sources refuses to load.
inline constexpr int kKeychainModuleVersion = 2;

// The module's one entry point, resolved by name:
// extern "C" KeychainModule *kiv_keychain_module(int version).
inline constexpr char kKeychainModuleEntry[] = "kiv_keychain_module";

} // namespace kiv::keychain
