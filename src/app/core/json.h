#pragma once
// JSON used for core configurations, stored records and backups: keys keep
// their insertion order.
#include <nlohmann/json.hpp>

#include <QString>

namespace kiv {

using Json = nlohmann::ordered_json;

inline std::string toStd(const QString &s)
{
    return s.toStdString();
}
inline QString fromStd(const std::string &s)
{
    return QString::fromStdString(s);
}

// nlohmann reads non-negative integers as unsigned: accept both integer kinds
// within int64, nothing else (no floats, no texts).
inline bool jsonInt64(const Json &v, qint64 &out)
{
    if (v.is_number_integer() && !v.is_number_unsigned()) {
        out = v.get<std::int64_t>();
        return true;
    }
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return false;
        out = static_cast<qint64>(u);
        return true;
    }
    return false;
}

// Deepest nesting of arrays and objects a document may have. Later code
// copies, prints and walks values recursively, so a deeper document would
// overflow the stack; real configurations stay far below this.
inline constexpr int kJsonMaxDepth = 256;

namespace detail {

// The DOM builder with a depth count in front; refusing a level ends the parse.
// `depth` is how deep the text lies in a document read in parts.
class DepthLimitedSax : public nlohmann::detail::json_sax_dom_parser<Json>
{
public:
    using Base = nlohmann::detail::json_sax_dom_parser<Json>;
    explicit DepthLimitedSax(Json &root, int depth = 0) : Base(root, false), m_depth(depth) {}

    bool start_object(std::size_t n) { return enter() && Base::start_object(n); }
    bool start_array(std::size_t n) { return enter() && Base::start_array(n); }
    bool end_object()
    {
        --m_depth;
        return Base::end_object();
    }
    bool end_array()
    {
        --m_depth;
        return Base::end_array();
    }

private:
    bool enter() { return ++m_depth <= kJsonMaxDepth; }
    int m_depth;
};

} // namespace detail

// Parses without throwing; a discarded value means "not JSON" (also for a
// document nested deeper than kJsonMaxDepth).
inline Json parseJson(const std::string &text)
{
    Json result;
    detail::DepthLimitedSax sax(result);
    if (!Json::sax_parse(text, &sax) || sax.is_errored())
        return Json(Json::value_t::discarded);
    return result;
}

// The same over UTF-8 bytes held elsewhere, without a copy into a string.
inline Json parseJson(const char *first, const char *last)
{
    Json result;
    detail::DepthLimitedSax sax(result);
    if (!Json::sax_parse(first, last, &sax) || sax.is_errored())
        return Json(Json::value_t::discarded);
    return result;
}

} // namespace kiv
