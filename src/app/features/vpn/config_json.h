#pragma once
// Small JSON helpers shared by the configuration builder's sources.
#include "core/json.h"

#include <QString>
#include <QStringList>

namespace kiv::config_json {

// The document's compact text, the same bytes as the library's dump without
// indent, ASCII escaping off and invalid UTF-8 replaced; built in one buffer.
QString compactText(const Json &doc);

inline Json str(const QString &s) { return Json(s.toStdString()); }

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

// `rule` is inserted just after the first rule routed to "dns-out" (at the
// start when there is none).
inline std::size_t afterDnsOut(const Json &rules)
{
    for (std::size_t i = 0; i < rules.size(); ++i) {
        if (textOf(rules[i], "outboundTag") == QLatin1String("dns-out"))
            return i + 1;
    }
    return 0;
}

inline bool hasTag(const Json &outbounds, const char *tag)
{
    for (const Json &o : outbounds) {
        if (textOf(o, "tag") == QLatin1String(tag))
            return true;
    }
    return false;
}

} // namespace kiv::config_json
