/*
 * Builds YAML values through factories that set the kind and its payload, and finds map entries by
 * text key. It converts values to and from JSON in two ways. The lenient way, behind textForm,
 * turns every key into its text form and non-finite reals into null. The strict way, behind
 * toJson, fails on any map key that is not text. fromJson goes back the other way, keeping each
 * number's written form.
 */
#include "core/yaml/yaml_value.h"

#include <cmath>

namespace kiv {

YamlValue YamlValue::boolean(bool b)
{
    YamlValue v;
    v.m_kind = Kind::Bool;
    v.m_scalar.b = b;
    return v;
}

// The written form is kept beside the number, so textForm returns it exactly as written rather
// than reformatted.
YamlValue YamlValue::integer(std::int64_t i, std::string written)
{
    YamlValue v;
    v.m_kind = Kind::Int;
    v.m_scalar.i = i;
    v.m_text = std::move(written);
    return v;
}

YamlValue YamlValue::real(double d, std::string written)
{
    YamlValue v;
    v.m_kind = Kind::Float;
    v.m_scalar.d = d;
    v.m_text = std::move(written);
    return v;
}

YamlValue YamlValue::text(std::string s)
{
    YamlValue v;
    v.m_kind = Kind::Text;
    v.m_text = std::move(s);
    return v;
}

YamlValue YamlValue::list()
{
    return list(List());
}

YamlValue YamlValue::map()
{
    return map(Map());
}

YamlValue YamlValue::list(List items)
{
    YamlValue v;
    v.m_kind = Kind::List;
    v.m_items = std::move(items);
    return v;
}

YamlValue YamlValue::map(Map entries)
{
    YamlValue v;
    v.m_kind = Kind::Map;
    v.m_entries = std::move(entries);
    return v;
}

const YamlValue *YamlValue::find(std::string_view key) const
{
    if (!isMap())
        return nullptr;
    for (const Entry &e : entries()) {
        // A linear search that returns the first matching text key. Keys of other kinds never
        // match, and with a duplicate key the first entry wins.
        if (e.key.isText() && e.key.textValue() == key)
            return &e.value;
    }
    return nullptr;
}

namespace {

// Lenient JSON for the text form: keys by their text form.
Json looseJson(const YamlValue &v)
{
    switch (v.kind()) {
    case YamlValue::Kind::Null:
        return nullptr;
    case YamlValue::Kind::Bool:
        return v.isTrue();
    case YamlValue::Kind::Int:
        return v.intValue();
    case YamlValue::Kind::Float:
        // JSON has no infinity or NaN, so such reals become null.
        return std::isfinite(v.realValue()) ? Json(v.realValue()) : Json(nullptr);
    case YamlValue::Kind::Text:
        return v.textValue();
    case YamlValue::Kind::List: {
        Json out = Json::array();
        for (const YamlValue &item : v.items())
            out.push_back(looseJson(item));
        return out;
    }
    case YamlValue::Kind::Map: {
        Json out = Json::object();
        for (const YamlValue::Entry &e : v.entries())
            out[e.key.textForm()] = looseJson(e.value);
        return out;
    }
    }
    return nullptr;
}

bool strictJson(const YamlValue &v, Json &out)
{
    switch (v.kind()) {
    case YamlValue::Kind::List:
        out = Json::array();
        for (const YamlValue &item : v.items()) {
            Json j;
            if (!strictJson(item, j))
                return false;
            out.push_back(std::move(j));
        }
        return true;
    case YamlValue::Kind::Map:
        out = Json::object();
        for (const YamlValue::Entry &e : v.entries()) {
            // A key that is not text ends the whole conversion with false, so toJson gives no
            // value.
            if (!e.key.isText())
                return false;
            Json j;
            if (!strictJson(e.value, j))
                return false;
            out[e.key.textValue()] = std::move(j);
        }
        return true;
    default:
        out = looseJson(v);
        return true;
    }
}

} // namespace

std::string YamlValue::textForm() const
{
    switch (kind()) {
    case Kind::Null:
        return {};
    case Kind::Bool:
        return isTrue() ? "true" : "false";
    case Kind::Int:
    case Kind::Float:
    case Kind::Text:
        return textValue();
    case Kind::List:
    case Kind::Map:
        // Lists and maps print as compact JSON. Invalid UTF-8 in text is replaced rather than
        // thrown on.
        return looseJson(*this).dump(-1, ' ', false, Json::error_handler_t::replace);
    }
    return {};
}

std::optional<Json> YamlValue::toJson() const
{
    Json out;
    if (!strictJson(*this, out))
        return std::nullopt;
    return out;
}

YamlValue YamlValue::fromJson(const Json &json)
{
    switch (json.type()) {
    case Json::value_t::boolean:
        return boolean(json.get<bool>());
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: {
        qint64 i = 0;
        // When jsonInt64 gives no value, the number becomes a real that still keeps its exact
        // written digits.
        if (jsonInt64(json, i))
            return integer(i, json.dump());
        return real(json.get<double>(), json.dump());
    }
    case Json::value_t::number_float:
        return real(json.get<double>(), json.dump());
    case Json::value_t::string:
        return text(json.get<std::string>());
    case Json::value_t::array: {
        List items;
        items.reserve(json.size());
        for (const Json &item : json)
            items.push_back(fromJson(item));
        return list(std::move(items));
    }
    case Json::value_t::object: {
        Map entries;
        entries.reserve(json.size());
        for (auto it = json.begin(); it != json.end(); ++it)
            entries.push_back(Entry{text(it.key()), fromJson(it.value())});
        return map(std::move(entries));
    }
    default:
        return {};
    }
}

} // namespace kiv
