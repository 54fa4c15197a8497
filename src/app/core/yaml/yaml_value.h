#pragma once
// A loaded YAML (or JSON) value: maps, lists and typed scalars. Keys keep
// their kind, so a map whose key is not text can be told apart.
#include "core/json.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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
    static YamlValue list();
    static YamlValue list(List items);
    static YamlValue map();
    static YamlValue map(Map entries);

    Kind kind() const { return m_kind; }
    bool isNull() const { return kind() == Kind::Null; }
    bool isBool() const { return kind() == Kind::Bool; }
    bool isInt() const { return kind() == Kind::Int; }
    bool isText() const { return kind() == Kind::Text; }
    bool isList() const { return kind() == Kind::List; }
    bool isMap() const { return kind() == Kind::Map; }
    bool isScalar() const { return !isList() && !isMap(); }

    // Exactly the boolean true / false.
    bool isTrue() const { return isBool() && m_scalar.b; }
    bool isFalse() const { return isBool() && !m_scalar.b; }
    std::int64_t intValue() const { return isInt() ? m_scalar.i : 0; }
    double realValue() const { return kind() == Kind::Float ? m_scalar.d : 0.0; }
    // The text of a text scalar (the written form of a number).
    const std::string &textValue() const { return m_text; }

    const List &items() const { return m_items; }
    List &items() { return m_items; }
    const Map &entries() const { return m_entries; }
    Map &entries() { return m_entries; }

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
    Kind m_kind = Kind::Null;
    union {
        bool b;
        std::int64_t i;
        double d;
    } m_scalar{};
    std::string m_text;
    List m_items;
    Map m_entries;
};

struct YamlValue::Entry
{
    YamlValue key;
    YamlValue value;
};

} // namespace kiv
