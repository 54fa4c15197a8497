/*
 * Converts AppSettings to and from JSON by expanding the field list from the header. toJson writes
 * each field through an overloaded put. fromJson sends each present key to a per-kind reader,
 * chosen by pasting the entry's kind into a KIV_READ_ macro name. Enum values are stored as names
 * from small tables, which enumName and readEnum share. A wrong type for a Bool, Text, Int or List
 * raises SettingsReadError, while enums, language and fixed fields fall back quietly.
 */
#include "features/settings/app_settings.h"

#include "core/encoding/encoding.h"

#include <array>
#include <utility>

namespace kiv {

namespace {

// Searches the table in order. A value with no entry gives an empty string, which put would then
// store as "".
template<typename E, std::size_t N>
QString nameOf(const std::array<std::pair<E, const char *>, N> &names, E v)
{
    for (const auto &[value, name] : names)
        if (value == v)
            return QString::fromLatin1(name);
    return {};
}

constexpr std::array kThemeNames{std::pair{ThemeSetting::dark, "dark"}, std::pair{ThemeSetting::light, "light"},
                                 std::pair{ThemeSetting::system, "system"}};
constexpr std::array kPingNames{std::pair{PingMethod::tcp, "tcp"}, std::pair{PingMethod::realDelay, "realDelay"}};
constexpr std::array kRoutingNames{std::pair{RoutingMode::subscription, "subscription"},
                                   std::pair{RoutingMode::global, "global"},
                                   std::pair{RoutingMode::ruDirect, "ruDirect"}};
constexpr std::array kProxyNames{std::pair{ProxyMode::tun, "tun"}, std::pair{ProxyMode::proxyOnly, "proxyOnly"}};
constexpr std::array kSplitNames{std::pair{SplitMode::off, "off"}, std::pair{SplitMode::onlySelected, "onlySelected"},
                                 std::pair{SplitMode::exceptSelected, "exceptSelected"}};

template<typename E, std::size_t N>
void readEnum(const std::array<std::pair<E, const char *>, N> &names, const Json &v, E &out)
{
    // Unknown names and wrong types keep the default: a renamed value is not a failure.
    if (!v.is_string())
        return;
    const std::string &s = v.get_ref<const std::string &>();
    for (const auto &[value, name] : names)
        if (s == name) {
            out = value;
            return;
        }
}

// Marked noreturn so a reader can call it in a branch without a return after it. The message names
// the offending key.
[[noreturn]] void fail(const char *key)
{
    throw SettingsReadError(std::string("settings: wrong type for ") + key);
}

// Writers per kind.
Json put(bool v) { return v; }
Json put(const QString &v) { return v.toStdString(); }
Json put(qint64 v) { return v; }
Json put(const QStringList &v)
{
    Json a = Json::array();
    for (const auto &s : v)
        a.push_back(s.toStdString());
    return a;
}
Json put(ProxyMode v) { return enumName(v).toStdString(); }
Json put(RoutingMode v) { return enumName(v).toStdString(); }
Json put(SplitMode v) { return enumName(v).toStdString(); }
Json put(PingMethod v) { return enumName(v).toStdString(); }
Json put(ThemeSetting v) { return enumName(v).toStdString(); }

// Readers per kind; v is never missing here (missing keys are skipped).
void readBool(const Json &v, bool &out, const char *key)
{
    // A JSON null keeps the field's default instead of failing. The same holds in readText and
    // readInt.
    if (v.is_null())
        return;
    if (!v.is_boolean())
        fail(key);
    out = v.get<bool>();
}
void readText(const Json &v, QString &out, const char *key)
{
    if (v.is_null())
        return;
    if (!v.is_string())
        fail(key);
    out = QString::fromStdString(v.get<std::string>());
}
void readInt(const Json &v, qint64 &out, const char *key)
{
    if (v.is_null())
        return;
    // When jsonInt64 rejects the value, the key is reported as having the wrong type.
    if (!jsonInt64(v, out))
        fail(key);
}
void readList(const Json &v, QStringList &out, const char *key)
{
    // The list is cleared before the null check, so a null reads as an empty list. Elements are
    // not type-checked: each one, of any JSON type, is turned into text by encoding::jsonTextForm.
    out.clear();
    if (v.is_null())
        return;
    if (!v.is_array())
        fail(key);
    for (const auto &e : v)
        out << encoding::jsonTextForm(e);
}
// Any value other than the three accepted strings, including null or a non-string, becomes "auto"
// without raising.
void readLanguage(const Json &v, QString &out)
{
    if (v.is_string()) {
        const auto &s = v.get_ref<const std::string &>();
        if (s == "auto" || s == "ru" || s == "en") {
            out = QString::fromStdString(s);
            return;
        }
    }
    out = QStringLiteral("auto");
}

// Each macro name ends in a kind from the field list, so KIV_READ_##kind in fromJson picks the
// matching reader. #name gives the key used in error messages.
#define KIV_READ_Bool(name, v) readBool(v, r.name, #name)
#define KIV_READ_Text(name, v) readText(v, r.name, #name)
#define KIV_READ_Int(name, v) readInt(v, r.name, #name)
#define KIV_READ_List(name, v) readList(v, r.name, #name)
#define KIV_READ_Language(name, v) readLanguage(v, r.name)
// Never read back: nothing in the program sets them.
#define KIV_READ_Fixed(name, v) (void)(v)
#define KIV_READ_FixedBool(name, v) (void)(v)
// Enum readers never raise: a non-string or unknown name leaves the default that r was built with.
#define KIV_READ_ProxyModeE(name, v) readEnum(kProxyNames, v, r.name)
#define KIV_READ_RoutingModeE(name, v) readEnum(kRoutingNames, v, r.name)
#define KIV_READ_SplitModeE(name, v) readEnum(kSplitNames, v, r.name)
#define KIV_READ_PingMethodE(name, v) readEnum(kPingNames, v, r.name)
#define KIV_READ_ThemeSettingE(name, v) readEnum(kThemeNames, v, r.name)

} // namespace

QString enumName(ThemeSetting v) { return nameOf(kThemeNames, v); }
QString enumName(PingMethod v) { return nameOf(kPingNames, v); }
QString enumName(RoutingMode v) { return nameOf(kRoutingNames, v); }
QString enumName(ProxyMode v) { return nameOf(kProxyNames, v); }
QString enumName(SplitMode v) { return nameOf(kSplitNames, v); }

Json AppSettings::toJson() const
{
    Json o = Json::object();
// Keys are written in field-list order, and #name turns each field name into its JSON key.
#define KIV_SETTINGS_WRITE(kind, name, def) o[#name] = put(name);
    KIV_SETTINGS_FIELDS(KIV_SETTINGS_WRITE)
#undef KIV_SETTINGS_WRITE
    return o;
}

Json AppSettings::toStoredJson() const
{
    Json o = toJson();
    // Removing proxyPass and linkKey means the stored form holds neither value, so reading it back
    // leaves both at their defaults.
    o.erase("proxyPass");
    o.erase("linkKey");
    return o;
}

AppSettings AppSettings::fromJson(const Json &object)
{
    if (!object.is_object())
        throw SettingsReadError("settings: not an object");
    AppSettings r;
// Only keys present in the object are read. Absent keys keep r's initialiser defaults, and keys
// not in the list are ignored.
#define KIV_SETTINGS_READ(kind, name, def)                                                                     \
    if (auto it = object.find(#name); it != object.end())                                                      \
        KIV_READ_##kind(name, *it);
    KIV_SETTINGS_FIELDS(KIV_SETTINGS_READ)
#undef KIV_SETTINGS_READ
    return r;
}

AppSettings AppSettings::unreadableDefaults()
{
    AppSettings r;
    // This differs from a default-built record only in proxyMode, which is proxyOnly here instead
    // of tun.
    r.proxyMode = ProxyMode::proxyOnly;
    return r;
}

} // namespace kiv
