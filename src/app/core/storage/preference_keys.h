#pragma once
// Every key of the preference store, in one place so they stay distinct.
#include <QString>

namespace kiv::prefkeys {

inline const QString settings = QStringLiteral("settings");
inline const QString selected = QStringLiteral("selected");
inline const QString selectedSub = QStringLiteral("selected_sub");
inline const QString activeSub = QStringLiteral("active_sub");
inline const QString deviceHeaders = QStringLiteral("device_headers");
inline const QString remoteConfigCache = QStringLiteral("remote_config_cache");

// Usage statistics.
inline const QString tmOn = QStringLiteral("tm_on");
inline const QString tmProviders = QStringLiteral("tm_providers");
inline const QString tmDevice = QStringLiteral("tm_device");
inline const QString tmAcks = QStringLiteral("tm_acks");
inline const QString tmLast = QStringLiteral("tm_last");
inline const QString tmConnects = QStringLiteral("tm_connects");
inline const QString tmSeconds = QStringLiteral("tm_seconds");
inline const QString lastActive = QStringLiteral("last_active");

// Desktop notifications.
inline const QString pushOn = QStringLiteral("push_on");
inline const QString pushSince = QStringLiteral("push_since");
inline const QString pushSeen = QStringLiteral("push_seen");
inline const QString pushExpiry = QStringLiteral("push_expiry");
inline const QString notifiedVersion = QStringLiteral("notified_version");

// Followed by a subscription id: until when its renewal card stays hidden (ms).
inline QString renewHidden(const QString &subscriptionId)
{
    return QStringLiteral("renew_hidden_") + subscriptionId;
}

} // namespace kiv::prefkeys

namespace kiv::protkeys {

inline const QString subscriptions = QStringLiteral("subscriptions");
inline const QString settingsProxyPass = QStringLiteral("settings_proxy_pass");
inline const QString settingsLinkKey = QStringLiteral("settings_link_key");

} // namespace kiv::protkeys
