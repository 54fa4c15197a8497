/*
 * Recognises Clash or mihomo text, loads it as YAML and turns its proxies and its url-test,
 * fallback and load-balance groups into servers. parse first screens the text with cheap key
 * checks, so text of other formats never reaches the YAML loader, and then it requires a map root.
 * servers puts the document's proxies and any extra proxies into _ByName, which keeps one server
 * per name in first-seen order. _groups then resolves each group's member names against that index
 * and builds one balancer config for each group that has at least two usable members. Balancers
 * come first in the result, followed by the plain servers.
 */
#include "features/subscription/data/mihomo_document.h"

#include "core/yaml/yaml_reader.h"
#include "features/subscription/data/body_format_error.h"
#include "features/subscription/data/mihomo_values.h"

#include <QHash>
#include <QRegularExpression>

namespace kiv::Mihomo {

namespace {

// Both the JSON check and the YAML line check look for these three keys.
const char *const _topKeys[] = {"proxies", "proxy-providers", "proxy-groups"};

bool _isBlank(QChar c)
{
    return c.isSpace();
}

// `"proxies" :` and the like, as JSON writes a key.
bool _hasJsonKey(const QString &text, const char *key)
{
    // The quotes on both sides mean a longer key such as "my-proxies" cannot match, because its
    // opening quote does not sit right before the key.
    const QString quoted = QLatin1Char('"') + QLatin1String(key) + QLatin1Char('"');
    // Every occurrence is tried, because the same quoted text can first appear as a value. For
    // example, in {"a":"proxies","proxies":[]} the first hit is followed by "," and is passed
    // over, and the second is followed by ":" and counts.
    for (qsizetype at = text.indexOf(quoted); at >= 0; at = text.indexOf(quoted, at + 1)) {
        qsizetype i = at + quoted.size();
        while (i < text.size() && _isBlank(text[i]))
            ++i;
        if (i < text.size() && text[i] == QLatin1Char(':'))
            return true;
    }
    return false;
}

// Some line begins with one of the top-level keys, optional blanks and ":".
bool _hasYamlKeyLine(const QString &text)
{
    // Keys count only at column 0, so an indented "proxies:" inside a group does not mark a
    // document. The loop allows lineStart to equal the size after a trailing newline; the empty
    // view there matches no key.
    qsizetype lineStart = 0;
    while (lineStart <= text.size()) {
        for (const char *key : _topKeys) {
            const QLatin1String k(key);
            // A longer key that shares a prefix, such as "proxies-extra:", fails below because "-"
            // is neither blank nor ":".
            if (QStringView(text).mid(lineStart).startsWith(k)) {
                qsizetype i = lineStart + k.size();
                while (i < text.size() && _isBlank(text[i]))
                    ++i;
                if (i < text.size() && text[i] == QLatin1Char(':'))
                    return true;
            }
        }
        // With no further newline the last line has been checked, so the scan ends.
        const qsizetype nl = text.indexOf(QLatin1Char('\n'), lineStart);
        if (nl < 0)
            break;
        lineStart = nl + 1;
    }
    return false;
}

// JSON is accepted early only when its first non-blank character is "{", a top key is used as a
// key, and the text has no quoted "outbounds" anywhere. Anything else falls through to the line
// check, which one-line JSON rarely passes.
bool _recognised(const QString &text)
{
    qsizetype i = 0;
    while (i < text.size() && _isBlank(text[i]))
        ++i;
    if (i < text.size() && text[i] == QLatin1Char('{')) {
        bool key = false;
        for (const char *k : _topKeys)
            key = key || _hasJsonKey(text, k);
        if (key && !text.contains(QLatin1String("\"outbounds\"")))
            return true;
    }
    return _hasYamlKeyLine(text);
}

// Servers by proxy name, in first-seen order; proxies without a name share one entry.
class _ByName
{
public:
    // Named proxies get the key "=" plus the name and unnamed ones the empty key, so a proxy named
    // with empty text ("=") stays apart from one with no name (""). A repeated name replaces the
    // server but keeps its first position: the input A, B, A2 (where A2 has A's name) gives [A2,
    // B].
    void put(const YamlValue &proxyMap, Server server)
    {
        const YamlValue *name = value(proxyMap, "name");
        const QString key = name ? QLatin1Char('=') + name->qtext() : QString();
        const auto it = m_index.constFind(key);
        if (it != m_index.constEnd()) {
            m_entries[*it].second = std::move(server);
            return;
        }
        // The index is taken before the append, so it is the new entry's position.
        m_index.insert(key, m_entries.size());
        m_entries.append({key, std::move(server)});
    }
    // The "=" prefix means a lookup can never return the unnamed entry.
    const Server *find(const QString &name) const
    {
        const auto it = m_index.constFind(QLatin1Char('=') + name);
        // The pointer points into m_entries, so it stays valid only while no further put appends
        // to it. servers() finishes every put before _groups looks names up.
        return it == m_index.constEnd() ? nullptr : &m_entries[*it].second;
    }
    // Keys are "=" and the name, or empty for the unnamed entry.
    const QList<std::pair<QString, Server>> &entries() const { return m_entries; }

private:
    // Entries in first-seen order, each holding its key and its latest server.
    QList<std::pair<QString, Server>> m_entries;
    // Maps each key to its entry's position in m_entries.
    QHash<QString, qsizetype> m_index;
};

// A filter that is not a valid expression lets every name through; a match
// that runs past the (lowered) backtracking limits counts as no match.
class _Filter
{
public:
    // With no filter, m_active stays false and accepts passes every name.
    explicit _Filter(const YamlValue *filter)
    {
        if (!filter)
            return;
        // The leading verbs lower the match and recursion limits of the engine; the group's
        // pattern follows them unchanged and is matched without regard to letter case.
        m_re = QRegularExpression(QStringLiteral("(*LIMIT_MATCH=100000)(*LIMIT_DEPTH=10000)") + filter->qtext(),
                                  QRegularExpression::CaseInsensitiveOption);
        m_active = m_re.isValid();
    }
    bool accepts(const QString &name) const { return !m_active || m_re.match(name).hasMatch(); }

private:
    QRegularExpression m_re;
    bool m_active = false;
};

// The probe interval in seconds: 300 when "interval" is absent or not an integer, otherwise
// clamped to 30 through 3600. For example, "10" gives 30, "7200" gives 3600 and "abc" gives 300.
int _interval(const YamlValue &group)
{
    bool ok = false;
    const qint64 seconds = text(group, "interval").trimmed().toLongLong(&ok);
    if (!ok)
        return 300;
    return int(std::clamp<qint64>(seconds, 30, 3600));
}

// Builds one config holding every member's outbound under the tags proxy-0, proxy-1 and so on,
// plus direct and block outbounds. All TCP and UDP traffic goes to the balancer "auto", whose
// selector prefix "proxy-" picks exactly the member tags. The server borrows its protocol, address
// and security details, and its outbound, from the first member. Requires a non-empty members
// list, because front() is read.
Server _balancer(const YamlValue &group, const QString &type, const QList<const Server *> &members)
{
    Json outbounds = Json::array();
    for (qsizetype i = 0; i < members.size(); ++i) {
        Json ob = members[i]->outbound();
        ob.erase("tag");
        // For three members the tags are "proxy-0", "proxy-1" and "proxy-2", so neither "direct"
        // nor "block" matches the prefix.
        ob["tag"] = "proxy-" + std::to_string(i);
        outbounds.push_back(std::move(ob));
    }
    outbounds.push_back(Json{{"tag", "direct"}, {"protocol", "freedom"}});
    outbounds.push_back(Json{{"tag", "block"}, {"protocol", "blackhole"}});

    // load-balance rotates through the members; url-test and fallback both pick by latency.
    const std::string strategy = type == QLatin1String("load-balance") ? "roundRobin" : "leastPing";
    const std::optional<QString> url = textOrNone(value(group, "url"));
    const QString name = text(group, "name");

    Json config = Json::object();
    config["remarks"] = toStd(name);
    config["outbounds"] = std::move(outbounds);
    config["routing"] = Json{
        {"domainStrategy", "AsIs"},
        {"balancers", Json::array({Json{{"tag", "auto"},
                                        {"selector", Json::array({"proxy-"})},
                                        {"strategy", Json{{"type", strategy}}}}})},
        {"rules", Json::array({Json{{"type", "field"}, {"network", "tcp,udp"}, {"balancerTag", "auto"}}})}};
    // The observatory probes the same members. A group interval of 60 gives "60s", and the group's
    // "url" is used when present.
    config["observatory"] = Json{{"subjectSelector", Json::array({"proxy-"})},
                                 {"probeURL", toStd(url.value_or(defaultProbeUrl()))},
                                 {"probeInterval", std::to_string(_interval(group)) + "s"},
                                 {"enableConcurrency", true}};

    const Server &first = *members.front();
    Json outbound = first.outbound();
    outbound.erase("tag");
    // The replace handler turns invalid UTF-8 in names into replacement characters instead of
    // letting dump throw.
    const QString source = QString::fromStdString(config.dump(-1, ' ', false, Json::error_handler_t::replace));
    return Server(source, name, first.protocol(), first.host(), first.port(), first.network(), first.security(),
                  std::move(outbound), std::move(config));
}

// A name resolves only to a proxy server built for the Xray path. Names of other groups, of
// built-ins such as DIRECT, or of mihomo-core servers are dropped. When no listed name resolves
// and the group has include-all, include-all-proxies or any "use", every such server whose name
// passes the group's filter is taken instead.
QList<Server> _groups(const YamlValue &doc, const _ByName &byName)
{
    QList<Server> result;
    const YamlValue *groups = listBlock(doc, "proxy-groups");
    if (!groups)
        return result;
    auto usable = [&](const QString &name) {
        const Server *server = byName.find(name);
        return server && !server->viaMihomo();
    };
    for (const YamlValue &group : groups->items()) {
        if (!group.isMap())
            continue;
        const QString type = text(group, "type");
        if (type != QLatin1String("url-test") && type != QLatin1String("fallback") &&
            type != QLatin1String("load-balance"))
            continue;
        QList<const Server *> members;
        // listBlock throws BodyFormatError when a group's "proxies" is not a list.
        if (const YamlValue *names = listBlock(group, "proxies")) {
            for (const YamlValue &n : names->items()) {
                const QString name = n.qtext();
                if (usable(name))
                    members.append(byName.find(name));
            }
        }
        const YamlValue *all = value(group, "include-all");
        const YamlValue *allProxies = value(group, "include-all-proxies");
        // "use" counts by its presence alone. This fallback runs only when the explicit names
        // yielded nothing.
        if (members.isEmpty() && ((all && all->isTrue()) || (allProxies && allProxies->isTrue()) || value(group, "use"))) {
            const _Filter filter(value(group, "filter"));
            for (const auto &[key, server] : byName.entries()) {
                // key.mid(1) drops the "=" prefix; the unnamed entry's empty key becomes "", which
                // the filter is then tested against.
                if (!server.viaMihomo() && filter.accepts(key.mid(1)))
                    members.append(&server);
            }
        }
        // A group with fewer than two members gets no balancer.
        if (members.size() < 2)
            continue;
        result.append(_balancer(group, type, members));
    }
    return result;
}

} // namespace

QString defaultProbeUrl()
{
    return QStringLiteral("https://www.gstatic.com/generate_204");
}

// A root that is a list or a scalar is rejected, because every Document accessor reads m_doc as a
// map.
std::optional<Document> parse(const QString &text)
{
    if (!_recognised(text))
        return std::nullopt;
    YamlLoadResult loaded = loadYaml(text.toStdString());
    if (!loaded.root || !loaded.root->isMap())
        return std::nullopt;
    return Document(std::move(*loaded.root));
}

// List items that are not maps are dropped; each map is returned as a copy.
QList<YamlValue> Document::proxyMaps() const
{
    QList<YamlValue> maps;
    if (const YamlValue *proxies = listBlock(m_doc, "proxies")) {
        for (const YamlValue &p : proxies->items()) {
            if (p.isMap())
                maps.append(p);
        }
    }
    return maps;
}

// The document's own proxies go in first, then the extras, so an extra proxy with a name already
// seen replaces that server in its original position. A proxy map for which proxy() returns none
// is left out.
QList<Server> Document::servers(const QList<YamlValue> &extraProxies) const
{
    _ByName byName;
    auto add = [&](const YamlValue &p) {
        if (!p.isMap())
            return;
        if (std::optional<Server> server = proxy(p))
            byName.put(p, std::move(*server));
    };
    if (const YamlValue *proxies = listBlock(m_doc, "proxies")) {
        for (const YamlValue &p : proxies->items())
            add(p);
    }
    for (const YamlValue &p : extraProxies)
        add(p);

    // Groups are resolved only after every put, because _ByName::find hands out pointers into the
    // entry list.
    QList<Server> result = _groups(m_doc, byName);
    result.reserve(result.size() + byName.entries().size());
    for (const auto &entry : byName.entries())
        result.append(entry.second);
    return result;
}

// A provider with no "type" counts as http. Only http providers whose url starts with "http" are
// kept, which also covers "https"; for example, a "file" provider is skipped.
QStringList Document::providerUrls() const
{
    QStringList urls;
    const YamlValue *providers = mapBlock(m_doc, "proxy-providers");
    if (!providers)
        return urls;
    for (const YamlValue::Entry &e : providers->entries()) {
        if (!e.value.isMap())
            continue;
        const QString type = value(e.value, "type") ? text(e.value, "type") : QStringLiteral("http");
        const QString url = text(e.value, "url");
        if (type == QLatin1String("http") && url.startsWith(QLatin1String("http")))
            urls << url;
    }
    return urls;
}

} // namespace kiv::Mihomo
