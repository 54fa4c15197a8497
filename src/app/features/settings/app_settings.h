/*
 * Declares the settings enums and the settings record, all generated from one X-macro list. In
 * each entry, the kind names a type in settings_kind, the name is both the field and its JSON key,
 * and the default initialises the field. The .cpp expands the same list for writing and reading. A
 * new entry therefore needs a kind that has both a KIV_READ_ macro and a put overload. enumName
 * gives the stored name of each enum value, and SettingsReadError reports a stored record that
 * cannot be read.
 */
#pragma once
#include "core/json.h"

#include <QString>
#include <QStringList>

#include <stdexcept>

namespace kiv {

// Each enumerator needs an entry in the matching name table in the .cpp. Without one, it is
// written as an empty name and can never be read back.
enum class ThemeSetting { dark, light, system };
enum class PingMethod { tcp, realDelay };
enum class RoutingMode { subscription, global, ruDirect };
enum class ProxyMode { tun, proxyOnly };
enum class SplitMode { off, onlySelected, exceptSelected };

// Each overload returns the JSON name for a value, or an empty string when its table has no entry
// for it.
QString enumName(ThemeSetting v);
QString enumName(PingMethod v);
QString enumName(RoutingMode v);
QString enumName(ProxyMode v);
QString enumName(SplitMode v);

// Default resolvers and connectivity check; public services addressed by IP so
// they work before any DNS is set up.
inline constexpr const char *kDefaultRemoteDns = "https://1.1.1.1/dns-query";
inline constexpr const char *kDefaultDirectDns = "77.88.8.8";
inline constexpr const char *kDefaultPingUrl = "https://www.gstatic.com/generate_204";

// The one list of settings, in declaration (and JSON key) order. Each entry:
// kind, field, default. The record, toJson and fromJson are all generated from
// it so they cannot drift apart.
#define KIV_SETTINGS_FIELDS(X)                                                         \
    X(Bool, autoConnectOnLaunch, false)                                                \
    X(Bool, autoConnectOnBoot, false)                                                  \
    X(Bool, autoFastest, true)                                                         \
    X(Text, preferredProtocol, QStringLiteral("any"))                                  \
    X(ProxyModeE, proxyMode, ProxyMode::tun)                                           \
    X(Bool, killSwitch, false)                                                         \
    X(Bool, systemProxy, true)                                                         \
    X(Bool, dataNoticeAccepted, false)                                                 \
    X(Text, dismissedUpdate, QString())                                                \
    X(Text, dismissedAnnouncement, QString())                                          \
    X(Text, updatePromptVersion, QString())                                            \
    X(Int, updatePromptAt, 0)                                                          \
    X(Bool, statsEnabled, true)                                                        \
    X(Bool, statsNoticeShown, false)                                                   \
    X(Bool, pushEnabled, true)                                                         \
    X(Int, mtu, 1500)                                                                  \
    X(RoutingModeE, routingMode, RoutingMode::subscription)                            \
    X(Text, domainStrategy, QStringLiteral("IPIfNonMatch"))                            \
    X(List, directRules, QStringList())                                                \
    X(List, proxyRules, QStringList())                                                 \
    X(List, blockRules, QStringList())                                                 \
    X(Bool, torrentDirect, true)                                                       \
    X(Bool, blockQuic, false)                                                          \
    X(Bool, sniffing, true)                                                            \
    X(SplitModeE, splitMode, SplitMode::off)                                           \
    X(List, splitApps, QStringList())                                                  \
    X(Bool, launchEnabled, false)                                                      \
    X(List, launchApps, QStringList())                                                 \
    X(Bool, fragment, false)                                                           \
    X(Text, fragmentLength, QStringLiteral("10-20"))                                   \
    X(Text, fragmentDelay, QStringLiteral("0"))                                        \
    X(Bool, mux, false)                                                                \
    X(Int, muxConcurrency, 8)                                                          \
    X(Fixed, fingerprint, QStringLiteral("subscription"))                              \
    X(Text, remoteDns, QString::fromLatin1(kDefaultRemoteDns))                         \
    X(Text, directDns, QString::fromLatin1(kDefaultDirectDns))                         \
    X(Bool, ipv6, false)                                                               \
    X(PingMethodE, pingMethod, PingMethod::tcp)                                        \
    X(Text, pingUrl, QString::fromLatin1(kDefaultPingUrl))                             \
    X(Bool, sortByPing, false)                                                         \
    X(Bool, pingOnOpen, true)                                                          \
    X(Bool, updateOnLaunch, true)                                                      \
    X(Int, updateHours, 0)                                                             \
    X(Fixed, userAgent, QStringLiteral("kiv"))                                         \
    X(FixedBool, sendHwid, true)                                                       \
    X(Fixed, hwidOverride, QString())                                                  \
    X(Text, linkKey, QString())                                                        \
    X(Int, socksPort, 10808)                                                           \
    X(Int, httpPort, 10809)                                                            \
    X(Bool, allowLan, false)                                                           \
    X(Bool, proxyWithVpn, false)                                                       \
    X(Text, proxyUser, QString())                                                      \
    X(Text, proxyPass, QString())                                                      \
    X(ThemeSettingE, theme, ThemeSetting::dark)                                        \
    X(Language, language, QStringLiteral("auto"))                                      \
    X(Text, logLevel, QStringLiteral("warning"))

namespace settings_kind {
using Bool = bool;
using FixedBool = bool;
using Text = QString;
using Fixed = QString;
using Language = QString;
using Int = qint64;
using List = QStringList;
using ProxyModeE = ProxyMode;
using RoutingModeE = RoutingMode;
using SplitModeE = SplitMode;
using PingMethodE = PingMethod;
using ThemeSettingE = ThemeSetting;
} // namespace settings_kind

// A stored record that cannot be read.
class SettingsReadError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// A plain aggregate of every setting. Each field starts at its list default, so a
// default-constructed record equals one read from an empty JSON object.
struct AppSettings
{
// Expands each entry into a field declaration; for example, X(Int, mtu, 1500) becomes qint64 mtu =
// 1500.
#define KIV_SETTINGS_DECLARE(kind, name, def) settings_kind::kind name = def;
    // Fixed and FixedBool entries are declared and written like the others, but fromJson ignores
    // their stored values.
    KIV_SETTINGS_FIELDS(KIV_SETTINGS_DECLARE)
#undef KIV_SETTINGS_DECLARE

    // All 56 keys in declaration order.
    Json toJson() const;
    // Raises SettingsReadError when a value has the wrong type.
    static AppSettings fromJson(const Json &object);

    // The stored form: toJson without the two secrets.
    Json toStoredJson() const;

    // What a fresh installation starts with (no readable stored record).
    static AppSettings unreadableDefaults();

    // The defaulted comparison checks every generated field, so two records differing in any
    // setting, secrets included, are unequal.
    bool operator==(const AppSettings &) const = default;
};

} // namespace kiv
