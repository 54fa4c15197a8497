/*
 * Writes a JSON document as compact text in one string buffer. appendValue walks the tree
 * recursively and writes objects in member order, arrays, booleans, null and integers itself;
 * floats and any other kind go to the library's dump. Strings take a fast path when every byte is
 * plain; otherwise the whole string goes through the library's escaping, with invalid UTF-8
 * replaced. compactText starts the buffer at 8192 bytes and converts the UTF-8 result to a
 * QString.
 */
#include "features/vpn/config_json.h"

#include <array>
#include <charconv>

namespace kiv::config_json {

namespace {

// The library's own text of one value; used for what the fast path leaves out.
void appendLibraryText(std::string &out, const Json &value)
{
    out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Plain ASCII without quotes, backslashes or control characters is written
// as it is; anything else goes through the library's escaping.
constexpr std::array<bool, 256> plainBytes()
{
    std::array<bool, 256> plain{};
    // Plain covers 0x20 to 0x7F except quote and backslash; control bytes and every byte of 0x80
    // or above stay false.
    for (int c = 0x20; c < 0x80; ++c)
        plain[std::size_t(c)] = c != '"' && c != '\\';
    return plain;
}

void appendString(std::string &out, const std::string &s)
{
    static constexpr std::array<bool, 256> plain = plainBytes();
    for (const char c : s) {
        if (!plain[static_cast<unsigned char>(c)]) {
            // One non-plain byte sends the whole string through the library, so a"b comes out as
            // "a\"b".
            appendLibraryText(out, Json(s));
            return;
        }
    }
    out += '"';
    out += s;
    out += '"';
}

template<typename Number>
void appendInteger(std::string &out, Number n)
{
    // 24 bytes hold any 64-bit integer; the longest, -9223372036854775808, takes 20.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    out.append(digits, end);
}

void appendValue(std::string &out, const Json &value)
{
    switch (value.type()) {
    case Json::value_t::object: {
        const auto &members = *value.get_ptr<const Json::object_t *>();
        out += '{';
        bool first = true;
        for (const auto &[key, member] : members) {
            if (!first)
                out += ',';
            first = false;
            appendString(out, key);
            out += ':';
            appendValue(out, member);
        }
        out += '}';
        return;
    }
    case Json::value_t::array: {
        out += '[';
        bool first = true;
        for (const Json &element : *value.get_ptr<const Json::array_t *>()) {
            if (!first)
                out += ',';
            first = false;
            appendValue(out, element);
        }
        out += ']';
        return;
    }
    case Json::value_t::string:
        appendString(out, *value.get_ptr<const Json::string_t *>());
        return;
    case Json::value_t::boolean:
        out += value.get<bool>() ? "true" : "false";
        return;
    case Json::value_t::null:
        out += "null";
        return;
    case Json::value_t::number_integer:
        appendInteger(out, value.get<Json::number_integer_t>());
        return;
    case Json::value_t::number_unsigned:
        appendInteger(out, value.get<Json::number_unsigned_t>());
        return;
    case Json::value_t::number_float:
    case Json::value_t::binary:
    case Json::value_t::discarded:
        break;
    }
    // Floats keep the library's number formatting.
    appendLibraryText(out, value);
}

} // namespace

QString compactText(const Json &doc)
{
    std::string out;
    out.reserve(8192);
    appendValue(out, doc);
    return QString::fromUtf8(out.data(), qsizetype(out.size()));
}

} // namespace kiv::config_json
