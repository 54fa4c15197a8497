/*
 * Keeps the last remote configuration text that passed both ConfigSignature::valid and
 * RemoteConfig::parse, stored as received in the preference store. save checks the signature first
 * and parses second, so text that throws never replaces the cache. cached repeats both checks on
 * every read.
 */
#include "features/remote/remote_config_store.h"

#include "core/storage/preference_keys.h"
#include "core/storage/preference_store.h"
#include "features/remote/config_signature.h"

namespace kiv {

RemoteConfig RemoteConfigStore::save(const QString &text)
{
    if (!ConfigSignature::valid(text))
        throw RemoteConfigError("Файл настроек без верной подписи");
    RemoteConfig config = RemoteConfig::parse(text);
    PreferenceStore::shared()->setText(prefkeys::remoteConfigCache, text);
    return config;
}

std::optional<RemoteConfig> RemoteConfigStore::cached()
{
    const auto text = PreferenceStore::shared()->text(prefkeys::remoteConfigCache);
    if (!text || !ConfigSignature::valid(*text))
        return std::nullopt;
    try {
        return RemoteConfig::parse(*text);
    } catch (const RemoteConfigError &) {
        // A stored text that no longer parses reads as no cache rather than an error.
        return std::nullopt;
    }
}

} // namespace kiv
