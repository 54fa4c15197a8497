#pragma once
// The last verified remote configuration, kept as received.
#include "features/remote/remote_config.h"

#include <QString>

#include <optional>

namespace kiv {

class RemoteConfigStore
{
public:
    // Verifies and parses `text`; only then caches it. Throws
    // RemoteConfigError ("Файл настроек без верной подписи" for a bad signature).
    static RemoteConfig save(const QString &text);
    // The cached configuration; none when absent, unsigned or unreadable.
    static std::optional<RemoteConfig> cached();
};

} // namespace kiv
