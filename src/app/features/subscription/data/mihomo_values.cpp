/*
 * Lookup helpers for Clash maps that tell apart two kinds of malformed input. A block of the wrong
 * kind (mapBlock, listBlock) throws BodyFormatError, while a list or map where a single value
 * belongs throws NotScalar, which proxy() catches to drop only that proxy. value() treats a null
 * value as absent, and the other key readers go through it.
 */
#include "features/subscription/data/mihomo_values.h"

#include "features/subscription/data/body_format_error.h"
#include "features/subscription/data/link_query.h"

#include <QStringList>

namespace kiv::Mihomo {

const YamlValue *value(const YamlValue &map, const char *key)
{
    const YamlValue *v = map.find(key);
    return v && !v->isNull() ? v : nullptr;
}

namespace {

// A null pointer passes through unchanged, so "absent" stays distinct from "wrong kind".
const YamlValue *scalar(const YamlValue *v)
{
    if (v && !v->isScalar())
        throw NotScalar{};
    return v;
}

} // namespace

QString text(const YamlValue &map, const char *key)
{
    const YamlValue *v = scalar(value(map, key));
    return v ? v->qtext() : QString();
}

const YamlValue *mapBlock(const YamlValue &map, const char *key)
{
    const YamlValue *v = value(map, key);
    if (v && !v->isMap())
        throw BodyFormatError(std::string("\"") + key + "\" is not a map");
    return v;
}

const YamlValue *listBlock(const YamlValue &map, const char *key)
{
    const YamlValue *v = value(map, key);
    if (v && !v->isList())
        throw BodyFormatError(std::string("\"") + key + "\" is not a list");
    return v;
}

std::optional<QString> textOrNone(const YamlValue *v)
{
    if (!scalar(v) || v->isNull())
        return std::nullopt;
    QString t = v->qtext();
    if (t.isEmpty())
        return std::nullopt;
    return t;
}

// The items of a list are joined without a scalar check on each one.
std::optional<QString> listText(const YamlValue *v)
{
    if (v && v->isList()) {
        if (v->items().empty())
            return std::nullopt;
        QStringList parts;
        for (const YamlValue &item : v->items())
            parts << item.qtext();
        return parts.join(QLatin1Char(','));
    }
    return textOrNone(v);
}

std::optional<QString> hostHeader(const YamlValue *headers)
{
    if (!headers || !headers->isMap())
        return std::nullopt;
    for (const YamlValue::Entry &e : headers->entries()) {
        // The key is compared in lower case, so "Host" and "HOST" both match, and only the first
        // match is used.
        if (e.key.qtext().toLower() != QLatin1String("host"))
            continue;
        if (e.value.isList()) {
            QStringList parts;
            for (const YamlValue &item : e.value.items())
                parts << item.qtext();
            return parts.join(QLatin1Char(','));
        }
        // A non-list value is returned as its text form, even when that text is empty.
        return e.value.qtext();
    }
    return std::nullopt;
}

QString encoded(const YamlValue *v)
{
    return uriComponent(scalar(v) ? v->qtext() : QString());
}

} // namespace kiv::Mihomo
