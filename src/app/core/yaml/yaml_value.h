#pragma once
// A loaded YAML (or JSON) value: maps, lists and typed scalars. Keys keep
// their kind, so a map whose key is not text can be told apart.
#include "core/json.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kiv {

class YamlValue
{
public:
    enum class Kind : std::uint8_t { Null, Bool, Int, Float, Text, List, Map };
    struct Entry;
    using List = std::vector<YamlValue>;
    using Map = std::vector<Entry>;

    YamlValue() = default;
    static YamlValue boolean(bool b);
    // `written` is the scalar as it stood in the document (its text form).
    static YamlValue integer(std::int64_t i, std::string written);
    static YamlValue real(double d, std::string written);
    static YamlValue text(std::string s);
    static YamlValue list(List items = {});
    static YamlValue map(Map entries = {});

    Kind kind() const { return static_cast<Kind>(m_v.index()); }
    bool isNull() const { return kind() == Kind::Null; }
    bool isBool() const { return kind() == Kind::Bool; }
    bool isInt() const { return kind() == Kind::Int; }
    bool isText() const { return kind() == Kind::Text; }
    bool isList() const { return kind() == Kind::List; }
    bool isMap() const { return kind() == Kind::Map; }
    bool isScalar() const { return !isList() && !isMap(); }

    // Exactly the boolean true / false.
    bool isTrue() const { return isBool() && std::get<bool>(m_v); }
    bool isFalse() const { return isBool() && !std::get<bool>(m_v); }
    std::int64_t intValue() const { return std::get<Number<std::int64_t>>(m_v).value; }
    double realValue() const { return std::get<Number<double>>(m_v).value; }
    const std::string &textValue() const { return std::get<std::string>(m_v); }

    const List &items() const { return std::get<List>(m_v); }
    List &items() { return std::get<List>(m_v); }
    const Map &entries() const { return std::get<Map>(m_v); }
    Map &entries() { return std::get<Map>(m_v); }

    // The value of the first entry whose key is the text `key`; nullptr when
    // there is none or this is not a map.
    const YamlValue *find(std::string_view key) const;

    // The written form: text as itself, numbers as written, booleans
    // "true"/"false", null empty, lists and maps as compact JSON.
    std::string textForm() const;
    QString qtext() const { return QString::fromStdString(textForm()); }

    // Plain JSON; none when some map key (at any depth) is not text.
    std::optional<Json> toJson() const;
    // JSON values become YAML values (keys are always text).
    static YamlValue fromJson(const Json &json);

private:
    template <typename T>
    struct Number
    {
        T value;
        std::string written;
    };
    std::variant<std::monostate, bool, Number<std::int64_t>, Number<double>, std::string, List, Map> m_v;
};

struct YamlValue::Entry
{
    YamlValue key;
    YamlValue value;
};

} // namespace kiv
