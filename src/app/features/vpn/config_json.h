#pragma once
// Small JSON helpers shared by the configuration builder's sources.
#include "core/json.h"

#include <QString>
#include <QStringList>
#include <QStringView>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

namespace kiv::config_json {

// The document's compact text, the same bytes as the library's dump without
// indent, ASCII escaping off and invalid UTF-8 replaced; built in one buffer.
QString compactText(const Json &doc);

// UTF-8 of `s` after `prefix`; ASCII, the usual case, is copied without a detour.
inline std::string utf8(QStringView s, std::string_view prefix = {})
{
    const char16_t *from = s.utf16();
    const auto size = std::size_t(s.size());
    for (std::size_t i = 0; i < size; ++i) {
        if (from[i] >= 0x80) {
            const QByteArray bytes = s.toUtf8();
            return std::string(prefix) + std::string(bytes.constData(), std::size_t(bytes.size()));
        }
    }
    std::string out(prefix.size() + size, '\0');
    char *to = std::copy(prefix.begin(), prefix.end(), out.data());
    for (std::size_t i = 0; i < size; ++i)
        to[i] = char(from[i]);
    return out;
}

inline Json str(const QString &s) { return Json(utf8(s)); }

// An object keeps its members in a vector whose growth copies every member,
// values and all, instead of moving it: room made up front avoids those copies.
inline void makeRoom(Json &obj, std::size_t more)
{
    if (obj.is_object()) {
        auto &members = obj.get_ref<Json::object_t &>();
        members.reserve(members.size() + more);
    }
}

inline Json newObject(std::size_t room = 8)
{
    Json o = Json::object();
    makeRoom(o, room);
    return o;
}

namespace detail {
inline void put(Json &) {}
template<typename Value, typename... Rest>
void put(Json &o, const char *key, Value &&value, Rest &&...rest)
{
    o[key] = Json(std::forward<Value>(value));
    put(o, std::forward<Rest>(rest)...);
}
} // namespace detail

// An object of the given keys and values, in that order; unlike a braced
// list it moves its values in instead of copying them.
template<typename... Members>
Json object(Members &&...members)
{
    Json o = newObject(sizeof...(Members) / 2);
    detail::put(o, std::forward<Members>(members)...);
    return o;
}

inline Json strList(const QStringList &list)
{
    Json out = Json::array();
    for (const QString &s : list)
        out.push_back(str(s));
    return out;
}

// The member `key` when `obj` is an object holding one of the wanted kind.
inline const Json *member(const Json &obj, const char *key)
{
    if (!obj.is_object())
        return nullptr;
    const auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

inline bool hasObject(const Json &obj, const char *key)
{
    const Json *m = member(obj, key);
    return m && m->is_object();
}

inline bool hasArray(const Json &obj, const char *key)
{
    const Json *m = member(obj, key);
    return m && m->is_array();
}

// A text member; empty when absent or not a text.
inline QString textOf(const Json &obj, const char *key)
{
    const Json *m = member(obj, key);
    return m && m->is_string() ? QString::fromStdString(m->get<std::string>()) : QString();
}

// Whether the member `key` is the text `value` (ASCII).
inline bool textIs(const Json &obj, const char *key, std::string_view value)
{
    const Json *m = member(obj, key);
    return m && m->is_string() && *m->get_ptr<const Json::string_t *>() == value;
}

// `rule` is inserted just after the first rule routed to "dns-out" (at the
// start when there is none).
inline std::size_t afterDnsOut(const Json &rules)
{
    for (std::size_t i = 0; i < rules.size(); ++i) {
        if (textIs(rules[i], "outboundTag", "dns-out"))
            return i + 1;
    }
    return 0;
}

inline bool hasTag(const Json &outbounds, const char *tag)
{
    for (const Json &o : outbounds) {
        if (textIs(o, "tag", tag))
            return true;
    }
    return false;
}

} // namespace kiv::config_json
