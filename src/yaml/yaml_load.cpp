// The YAML reader proper, on yaml-cpp: built as the module kiv_yaml, or
// linked in where there is no module (the fuzz builds).
#include "core/yaml/yaml_module.h"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include <cctype>
#include <charconv>
#include <cstdio>
#include <cmath>
#include <limits>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

namespace kiv {

namespace {

// Thrown by the builder when a limit is exceeded or the structure is invalid; loadYamlDocument
// turns its message into the error text.
class _LoadError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Checks UTF-8 strictly. Lead bytes must be C2–DF, E0–EF or F0–F4, and continuation bytes must be
// 10xxxxxx. Overlong three- and four-byte forms, surrogates and values above U+10FFFF are
// rejected. Example: E2 82 AC decodes to 0x20AC and is accepted.
bool _validUtf8(std::string_view s)
{
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        int len = 0;
        std::uint32_t cp = 0;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the end of the input is invalid.
        if (i + len > n)
            return false;
        for (int k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        i += len;
    }
    return true;
}

// Scalars always come out as valid UTF-8, so JSON written from them cannot fail.
std::string _cleanUtf8(const std::string &s)
{
    if (_validUtf8(s))
        return s;
    // Invalid input goes through QString's UTF-8 decoder, which puts replacement characters in
    // place of bad bytes.
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())).toStdString();
}

// Empty text is not digits; for base 16, letters of both cases count.
bool _isDigits(std::string_view s, int base)
{
    if (s.empty())
        return false;
    for (char c : s) {
        const bool ok = base == 8    ? (c >= '0' && c <= '7')
                        : base == 10 ? (c >= '0' && c <= '9')
                                     : std::isxdigit(static_cast<unsigned char>(c)) != 0;
        if (!ok)
            return false;
    }
    return true;
}

bool _isCoreFloat(std::string_view s)
{
    // [-+]? ( \.[0-9]+ | [0-9]+ ( \. [0-9]* )? ) ( [eE] [-+]? [0-9]+ )?
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '-' || s[i] == '+'))
        ++i;
    std::size_t intDigits = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
        ++i;
        ++intDigits;
    }
    std::size_t fracDigits = 0;
    bool dot = false;
    if (i < s.size() && s[i] == '.') {
        dot = true;
        ++i;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
            ++i;
            ++fracDigits;
        }
    }
    // A lone dot or sign has no digits and is rejected, while "1." and ".5" pass.
    if (intDigits == 0 && (!dot || fracDigits == 0))
        return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '-' || s[i] == '+'))
            ++i;
        std::size_t expDigits = 0;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
            ++i;
            ++expDigits;
        }
        if (expDigits == 0)
            return false;
    }
    // Trailing characters reject the whole text, e.g. "1.5x".
    return i == s.size();
}

// YAML 1.2 core schema for plain scalars; a text keeps `s` itself.
YamlValue _typedScalar(std::string &&s)
{
    // An empty plain scalar is null.
    if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL")
        return {};
    if (s == "true" || s == "True" || s == "TRUE")
        return YamlValue::boolean(true);
    if (s == "false" || s == "False" || s == "FALSE")
        return YamlValue::boolean(false);
    const char first = s.front();
    // Only texts that start like a number try integer and float parsing. ".inf" and ".nan" also
    // enter here, fail both checks and reach the special words below.
    if ((first >= '0' && first <= '9') || first == '-' || first == '+' || first == '.') {
        std::string_view body(s);
        const bool signed_ = first == '-' || first == '+';
        const bool negative = first == '-';
        if (signed_)
            body.remove_prefix(1);
        int base = 0;
        // The 0o and 0x prefixes count only without a sign and with at least one digit after them.
        // "0x1F" gives 31, but "-0x1F" and "0x" end as text.
        if (!signed_ && body.size() > 2 && body[0] == '0' && (body[1] == 'o' || body[1] == 'x')) {
            base = body[1] == 'o' ? 8 : 16;
            body.remove_prefix(2);
        } else if (_isDigits(body, 10)) {
            base = 10;
        }
        if (base != 0 && _isDigits(body, base)) {
            std::uint64_t magnitude = 0;
            const auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), magnitude, base);
            // The negative limit is one larger so that -9223372036854775808 fits, and the unsigned
            // magnitude can hold it.
            const std::uint64_t limit = negative ? std::uint64_t(std::numeric_limits<std::int64_t>::max()) + 1
                                                 : std::uint64_t(std::numeric_limits<std::int64_t>::max());
            // Integers beyond 64 bits keep their text.
            if (ec != std::errc() || ptr != body.data() + body.size() || magnitude > limit)
                return YamlValue::text(std::move(s));
            // The minimum is set directly because negating its magnitude as int64 would overflow.
            const std::int64_t value =
                negative ? (magnitude == limit ? std::numeric_limits<std::int64_t>::min()
                                               : -static_cast<std::int64_t>(magnitude))
                         : static_cast<std::int64_t>(magnitude);
            // The integer keeps its original spelling, e.g. "0x1F" stays beside the value 31.
            return YamlValue::integer(value, std::move(s));
        }
        // Reached by texts that are not plain integers. A decimal integer too large for 64 bits
        // has already returned as text above.
        if (_isCoreFloat(s)) {
            double d = 0;
            // from_chars accepts a leading '-' but not '+', so a '+' is skipped.
            const auto [ptr, ec] = std::from_chars(s.data() + (s.front() == '+' ? 1 : 0), s.data() + s.size(), d);
            if (ec == std::errc() && ptr == s.data() + s.size())
                return YamlValue::real(d, std::move(s));
            // A float that from_chars cannot take, such as "1e999" (out of range), stays text.
            return YamlValue::text(std::move(s));
        }
    }
    static const std::unordered_set<std::string> infinities = {".inf", ".Inf", ".INF", "+.inf", "+.Inf", "+.INF"};
    if (infinities.count(s))
        return YamlValue::real(std::numeric_limits<double>::infinity(), std::move(s));
    if (s == "-.inf" || s == "-.Inf" || s == "-.INF")
        return YamlValue::real(-std::numeric_limits<double>::infinity(), std::move(s));
    if (s == ".nan" || s == ".NaN" || s == ".NAN")
        return YamlValue::real(std::numeric_limits<double>::quiet_NaN(), std::move(s));
    return YamlValue::text(std::move(s));
}

bool _endsWith(const std::string &s, std::string_view suffix)
{
    return s.size() >= suffix.size() && std::string_view(s).substr(s.size() - suffix.size()) == suffix;
}

// Tag "?" marks an untagged plain scalar, which gets core-schema typing. A tag ending in :int,
// :float, :bool or :null gets the same typing, so "!!int abc" still becomes text.
YamlValue _scalar(const std::string &tag, const std::string &raw)
{
    std::string value = _cleanUtf8(raw);
    if (tag == "?")
        return _typedScalar(std::move(value));
    if (_endsWith(tag, ":int") || _endsWith(tag, ":float") || _endsWith(tag, ":bool") || _endsWith(tag, ":null"))
        return _typedScalar(std::move(value));
    // Quoted scalars ("!"), "!!str" and other tags stay text.
    return YamlValue::text(std::move(value));
}

// A key's identity is its kind as a digit followed by its text form, so the integer 1 and the
// quoted text "1" differ.
std::string _keyRepr(const YamlValue &key)
{
    std::string r(1, char('0' + int(key.kind())));
    r += key.textForm();
    return r;
}

// Builds the value tree from the parser's events.
class _Builder final : public YAML::EventHandler
{
public:
    // Keeps a reference to limits, which must outlive the builder.
    explicit _Builder(const YamlLimits &limits) : m_limits(limits) {}

    // Set by the first top-level node to finish; stays empty for an empty stream.
    std::optional<YamlValue> root;

    void OnDocumentStart(const YAML::Mark &) override {}
    void OnDocumentEnd() override {}

    void OnNull(const YAML::Mark &, YAML::anchor_t anchor) override { complete(YamlValue(), anchor, 0, 1, false); }

    // An anchor is recorded only when its node finishes, so an alias inside its own anchored node
    // is not found and throws.
    void OnAlias(const YAML::Mark &, YAML::anchor_t anchor) override
    {
        const auto it = m_anchors.find(anchor);
        if (it == m_anchors.end())
            throw _LoadError("alias to an unfinished node");
        const Anchored &a = it->second;
        // Depth and node count are charged for the whole copied subtree, so repeated aliases to a
        // large anchor reach maxNodes instead of growing the tree without bound.
        if (int(m_stack.size()) + a.height > m_limits.maxDepth)
            throw _LoadError("document nested too deeply");
        charge(a.nodes);
        // The copy is completed without an anchor, so it is not recorded again.
        complete(a.value, YAML::NullAnchor, a.height, a.nodes, false);
    }

    void OnScalar(const YAML::Mark &, const std::string &tag, YAML::anchor_t anchor, const std::string &value) override
    {
        // Only an untagged plain "<<" is a merge key; a quoted "<<" has tag "!" and stays an
        // ordinary key.
        const bool merge = tag == "?" && value == "<<";
        complete(_scalar(tag, value), anchor, 0, 1, merge);
    }

    void OnSequenceStart(const YAML::Mark &, const std::string &, YAML::anchor_t anchor,
                         YAML::EmitterStyle::value) override
    {
        open(YamlValue::list(), anchor);
    }

    void OnSequenceEnd() override { close(); }

    void OnMapStart(const YAML::Mark &, const std::string &, YAML::anchor_t anchor, YAML::EmitterStyle::value) override
    {
        open(YamlValue::map(), anchor);
    }

    void OnMapEnd() override { close(); }

private:
    // What an alias needs from its anchor: the value to copy, plus its height and node count for
    // the limits.
    struct Anchored
    {
        YamlValue value;
        int height;
        std::size_t nodes;
    };
    // A pending merge: how many of the map's own entries had arrived when the "<<" value came, and
    // that value.
    struct Merge
    {
        std::size_t position;
        YamlValue source;
    };
    // One open list or map. childHeight is the greatest height among its finished children, and
    // nodes counts this node and all its finished descendants. For a map, haveKey says that a key
    // is waiting for its value.
    struct Frame
    {
        YamlValue value;
        YAML::anchor_t anchor;
        int childHeight = 0;
        std::size_t nodes = 1;
        bool haveKey = false;
        bool keyIsMerge = false;
        YamlValue key;
        std::vector<Merge> merges;
    };

    // The checks are ordered so that the sum is never formed when it could exceed maxNodes, which
    // avoids overflow.
    void charge(std::size_t nodes)
    {
        if (nodes > m_limits.maxNodes || m_nodes > m_limits.maxNodes - nodes)
            throw _LoadError("document too large after expanding aliases");
        m_nodes += nodes;
    }

    void open(YamlValue value, YAML::anchor_t anchor)
    {
        // Depth is the number of open frames: with maxDepth 2, a map inside a list opens, but a
        // third container throws.
        if (int(m_stack.size()) + 1 > m_limits.maxDepth)
            throw _LoadError("document nested too deeply");
        charge(1);
        m_stack.push_back(Frame{std::move(value), anchor});
    }

    void close()
    {
        Frame f = std::move(m_stack.back());
        m_stack.pop_back();
        // Merges run once the map is complete, so all of its own keys are known before merged keys
        // are added.
        if (f.value.isMap() && !f.merges.empty())
            applyMerges(f);
        complete(std::move(f.value), f.anchor, f.childHeight + 1, f.nodes, false);
    }

    // A finished node goes into its parent (or becomes the root).
    void complete(YamlValue value, YAML::anchor_t anchor, int height, std::size_t nodes, bool mergeKey)
    {
        if (anchor != YAML::NullAnchor) {
            charge(nodes);
            // A later node with the same anchor id replaces the earlier one for later aliases.
            m_anchors[anchor] = Anchored{value, height, nodes};
        }
        // Only the first top-level node becomes the root; later ones are dropped.
        if (m_stack.empty()) {
            if (!root)
                root = std::move(value);
            return;
        }
        Frame &p = m_stack.back();
        // Height and node counts pass up to the parent so that close can report them for the
        // parent's own node.
        p.childHeight = std::max(p.childHeight, height);
        p.nodes += nodes;
        if (p.value.isList()) {
            p.value.items().push_back(std::move(value));
            return;
        }
        // Map children alternate key and value; the key waits in the frame until its value
        // arrives.
        if (!p.haveKey) {
            p.key = std::move(value);
            p.keyIsMerge = mergeKey;
            p.haveKey = true;
            return;
        }
        p.haveKey = false;
        if (p.keyIsMerge) {
            // The count of own entries is kept so that applyMerges can insert the merged keys at
            // this place.
            p.merges.push_back(Merge{p.value.entries().size(), std::move(value)});
            return;
        }
        p.value.entries().push_back(YamlValue::Entry{std::move(p.key), std::move(value)});
    }

    // Counts the node and all its descendants, keys included; a map with one scalar entry counts
    // 3.
    std::size_t countNodes(const YamlValue &v)
    {
        std::size_t n = 1;
        if (v.isList()) {
            for (const YamlValue &item : v.items())
                n += countNodes(item);
        } else if (v.isMap()) {
            for (const YamlValue::Entry &e : v.entries())
                n += countNodes(e.key) + countNodes(e.value);
        }
        return n;
    }

    // "<<" entries: the keys of the merged maps that the map does not set
    // itself, at the place of the "<<"; of several maps the earlier wins.
    void applyMerges(Frame &f)
    {
        // The map's own keys are taken first, wherever they stand relative to the "<<".
        YamlValue::Map &own = f.value.entries();
        std::unordered_set<std::string> taken;
        for (const YamlValue::Entry &e : own) {
            // Only scalar keys are tracked, so list or map keys are never deduplicated.
            if (e.key.isScalar())
                taken.insert(_keyRepr(e.key));
        }
        YamlValue::Map out;
        out.reserve(own.size());
        std::size_t m = 0;
        auto addSource = [&](const YamlValue &source) {
            if (!source.isMap())
                throw _LoadError("a merge key needs a map or a list of maps");
            for (const YamlValue::Entry &e : source.entries()) {
                // insert fails for a key already taken, so the map's own key or an earlier merged
                // map wins. With << [{a: 1}, {a: 2}] the result has a: 1.
                if (e.key.isScalar() && !taken.insert(_keyRepr(e.key)).second)
                    continue;
                // Each copied entry is charged against the node limit.
                charge(countNodes(e.key) + countNodes(e.value));
                out.push_back(e);
            }
        };
        auto addMerge = [&](const Merge &merge) {
            if (merge.source.isList()) {
                for (const YamlValue &item : merge.source.items())
                    addSource(item);
            } else {
                addSource(merge.source);
            }
        };
        // Own entries are interleaved with the merges at their recorded positions, and merges
        // recorded after the last own entry are appended at the end.
        for (std::size_t i = 0; i < own.size(); ++i) {
            while (m < f.merges.size() && f.merges[m].position == i)
                addMerge(f.merges[m++]);
            out.push_back(std::move(own[i]));
        }
        while (m < f.merges.size())
            addMerge(f.merges[m++]);
        own = std::move(out);
    }

    const YamlLimits &m_limits;
    std::vector<Frame> m_stack;
    std::unordered_map<YAML::anchor_t, Anchored> m_anchors;
    std::size_t m_nodes = 0;
};

int _hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Reads four hex digits starting at `at`; returns -1 when they run short or are not hex.
int _hex4(std::string_view s, std::size_t at)
{
    if (at + 4 > s.size())
        return -1;
    int v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
        const int h = _hexValue(s[at + k]);
        if (h < 0)
            return -1;
        v = v * 16 + h;
    }
    return v;
}

// JSON writes characters beyond the basic plane as "\uD83D\uDE00" pairs,
// which YAML's escapes reject: inside JSON strings, write a pair as one
// "\U" escape and a lone surrogate as U+FFFD.
std::string _jsonEscapesForYaml(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (!inString) {
            // Only text inside double quotes is changed, and a quote outside a string starts one.
            inString = c == '"';
            out += c;
            continue;
        }
        if (c == '"') {
            inString = false;
            out += c;
            continue;
        }
        if (c != '\\' || i + 1 >= text.size()) {
            out += c;
            continue;
        }
        // Any other escape is copied together with its next character, so an escaped quote does
        // not end the string.
        if (text[i + 1] != 'u') {
            out += c;
            out += text[++i];
            continue;
        }
        const int hi = _hex4(text, i + 2);
        // Escapes that are not surrogates, and malformed ones where hi is -1, copy only the
        // backslash here; the rest follows as plain characters.
        if (hi < 0xD800 || hi > 0xDFFF) {
            out += c;
            continue;
        }
        const int lo = hi <= 0xDBFF && i + 7 < text.size() && text[i + 6] == '\\' && text[i + 7] == 'u'
                           ? _hex4(text, i + 8)
                           : -1;
        if (lo >= 0xDC00 && lo <= 0xDFFF) {
            // Example: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written as
            // \U0001F600. i then moves past both 6-character escapes, 11 here plus the loop's
            // increment.
            const int cp = 0x10000 + ((hi - 0xD800) << 10) + (lo - 0xDC00);
            char buf[11];
            // 11 bytes hold "\U", eight digits and the terminating NUL.
            std::snprintf(buf, sizeof buf, "\\U%08X", cp);
            out += buf;
            i += 11;
        } else {
            // A lone surrogate takes 6 characters: 5 here plus the loop's increment.
            out += "\\uFFFD";
            i += 5;
        }
    }
    return out;
}

// The first non-whitespace character decides; empty or blank text is not treated as JSON.
bool _looksLikeJson(std::string_view text)
{
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
            continue;
        return c == '{' || c == '[';
    }
    return false;
}

} // namespace

YamlLoadResult loadYamlDocument(std::string_view utf8, const YamlLimits &limits)
{
    YamlLoadResult result;
    try {
        // Only JSON-looking input is rewritten; other text is parsed exactly as given.
        std::istringstream in(_looksLikeJson(utf8) ? _jsonEscapesForYaml(utf8) : std::string(utf8));
        YAML::Parser parser(in);
        _Builder builder(limits);
        // Only the first document of the stream is read.
        parser.HandleNextDocument(builder);
        // An empty stream gives a null root.
        result.root = builder.root ? std::move(*builder.root) : YamlValue();
    } catch (const YAML::Exception &e) {
        // Parser and builder errors become the error text, and the root keeps its default value.
        result.error = QString::fromStdString(e.what());
    } catch (const std::exception &e) {
        result.error = QString::fromStdString(e.what());
    }
    return result;
}

} // namespace kiv

#ifdef KIV_YAML_MODULE_BUILD
namespace {

class Module final : public kiv::YamlModule
{
public:
    kiv::YamlLoadResult load(std::string_view utf8, const kiv::YamlLimits &limits) override
    {
        return kiv::loadYamlDocument(utf8, limits);
    }
};

} // namespace

extern "C" Q_DECL_EXPORT kiv::YamlModule *kiv_yaml_module(int version)
{
    // Callers asking for any other interface version get null.
    static Module module;
    return version == kiv::kYamlModuleVersion ? &module : nullptr;
}
#endif
