/*
 * Parses the remote configuration JSON into RemoteConfig with its releases, announcement and
 * pushes, and decides whether an announcement or a push applies. The small readers in the
 * anonymous namespace treat an absent member and a null one alike, leaving the struct's default in
 * place. A member of the wrong type throws RemoteConfigError through wrongType. Texts go through
 * encoding::jsonTextForm, and numbers are truncated and clamped to int64 by cut. parse is the
 * entry point; it requires the containers to have the right type but silently skips entries inside
 * them that are not objects.
 */
#include "features/remote/remote_config.h"

#include "core/encoding/encoding.h"
#include "features/remote/compare_versions.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QtNumeric>

#include <cmath>

namespace kiv {

namespace {

// [[noreturn]] lets cut end on this call without a return statement.
[[noreturn]] void wrongType(const char *key)
{
    throw RemoteConfigError(std::string("remote configuration: wrong type for ") + key);
}

// Null counts as absent, so "version": null keeps the default text.
const Json *member(const Json &o, const char *key)
{
    const auto it = o.find(key);
    if (it == o.end() || it->is_null())
        return nullptr;
    return &*it;
}

void readText(const Json &o, const char *key, QString &out)
{
    if (const Json *v = member(o, key))
        out = encoding::jsonTextForm(*v);
}

// A JSON number cut to an integer (towards zero, held within int64).
qint64 cut(const Json &v, const char *key)
{
    // Unsigned values above the int64 maximum are clamped to it rather than wrapping to negative.
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        return u > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()) ? std::numeric_limits<qint64>::max()
                                                                                : static_cast<qint64>(u);
    }
    if (v.is_number_integer())
        return v.get<std::int64_t>();
    if (v.is_number_float()) {
        // Truncated towards zero: 3.9 gives 3 and -3.9 gives -3. NaN throws, and infinities fall
        // into the two clamps below.
        const double d = std::trunc(v.get<double>());
        if (std::isnan(d))
            wrongType(key);
        if (d >= 9.2233720368547758e18)
            return std::numeric_limits<qint64>::max();
        if (d <= -9.2233720368547758e18)
            return std::numeric_limits<qint64>::min();
        return static_cast<qint64>(d);
    }
    // Strings, booleans, arrays and objects are all the wrong type here.
    wrongType(key);
}

void number(const Json &o, const char *key, qint64 &out)
{
    if (const Json *v = member(o, key))
        out = cut(*v, key);
}

// Unlike number, absence stays distinguishable from 0, which matters for the until and from
// bounds.
void optionalNumber(const Json &o, const char *key, std::optional<qint64> &out)
{
    if (const Json *v = member(o, key))
        out = cut(*v, key);
}

// Appends to `out` without clearing it; each element is taken in text form whatever its JSON type,
// and only a non-array value throws.
void list(const Json &o, const char *key, QStringList &out)
{
    const Json *v = member(o, key);
    if (!v)
        return;
    if (!v->is_array())
        wrongType(key);
    for (const auto &e : *v)
        out << encoding::jsonTextForm(e);
}

void requireObject(const Json &o, const char *what)
{
    if (!o.is_object())
        wrongType(what);
}

} // namespace

RemoteRelease RemoteRelease::fromJson(const Json &o)
{
    requireObject(o, "release");
    RemoteRelease r;
    readText(o, "version", r.version);
    readText(o, "minVersion", r.minVersion);
    readText(o, "url", r.url);
    readText(o, "notes", r.notes);
    readText(o, "sha256", r.sha256);
    // A release without "rollout" keeps the default of 100.
    number(o, "rollout", r.rollout);
    return r;
}

RemoteAnnouncement RemoteAnnouncement::fromJson(const Json &o)
{
    requireObject(o, "announcement");
    RemoteAnnouncement a;
    readText(o, "id", a.id);
    readText(o, "text", a.text);
    // Only the exact text "warning" sets the flag; any other kind, or none, leaves it false.
    if (const Json *k = member(o, "kind"))
        a.warning = encoding::jsonTextForm(*k) == QLatin1String("warning");
    optionalNumber(o, "until", a.until);
    optionalNumber(o, "from", a.from);
    list(o, "platforms", a.platforms);
    readText(o, "maxVersion", a.maxVersion);
    return a;
}

bool RemoteAnnouncement::active(qint64 now) const
{
    // `from` is inclusive and `until` exclusive: with from = 100 and until = 200, times 100 and
    // 199 are active but 200 is not.
    return (!until || now < *until) && (!from || now >= *from);
}

bool RemoteAnnouncement::active() const
{
    return active(QDateTime::currentSecsSinceEpoch());
}

bool RemoteAnnouncement::matches(const QString &v) const
{
    // The platform is fixed to "windows" here, while pushes take it as a parameter.
    if (!platforms.isEmpty() && !platforms.contains(QStringLiteral("windows")))
        return false;
    // An empty current version skips the check; otherwise a version newer than maxVersion hides
    // the announcement.
    if (!maxVersion.isEmpty() && !v.isEmpty() && compareVersions(v, maxVersion) > 0)
        return false;
    return true;
}

RemotePush RemotePush::fromJson(const Json &o)
{
    requireObject(o, "push");
    RemotePush p;
    readText(o, "id", p.id);
    readText(o, "title", p.title);
    readText(o, "text", p.text);
    readText(o, "url", p.url);
    number(o, "at", p.at);
    optionalNumber(o, "until", p.until);
    list(o, "platforms", p.platforms);
    readText(o, "maxVersion", p.maxVersion);
    readText(o, "provider", p.provider);
    readText(o, "version", p.version);
    list(o, "regions", p.regions);
    number(o, "activeDays", p.activeDays);
    readText(o, "button", p.button);
    return p;
}

// Checks run in order and the first one that fails gives false; an empty list or text means "no
// restriction" for that criterion.
bool RemotePush::matches(const QString &platform, const QString &v, const QStringList &providerIds, qint64 now,
                         qint64 lastActive, const QString &locale) const
{
    if (now < at)
        return false;
    // Exact text equality; no version comparison is made.
    if (!version.isEmpty() && version != v)
        return false;
    if (!regions.isEmpty()) {
        static const QRegularExpression sep(QStringLiteral("[_-]"));
        // The locale is lowercased and split at '_' or '-': "ru_RU" gives ["ru", "ru"] and "pt-BR"
        // gives ["pt", "br"], so a region "BR" matches the latter.
        const QStringList parts = locale.toLower().split(sep);
        bool hit = false;
        for (const QString &r : regions)
            if (parts.contains(r.toLower())) {
                hit = true;
                break;
            }
        if (!hit)
            return false;
    }
    // activeDays of 0 or below disables the activity check.
    if (activeDays >= 1) {
        // Saturating: stored times come from outside and may be anything.
        qint64 window = 0;
        // With activeDays = 7 the window is 604 800 s; a lastActive 10 days back gives an idle
        // time of 864 000 s, which is larger, so the push is rejected. An idle time equal to the
        // window still passes.
        if (qMulOverflow(activeDays, qint64(86400), &window))
            window = std::numeric_limits<qint64>::max();
        qint64 idle = 0;
        if (qSubOverflow(now, lastActive, &idle))
            idle = now > lastActive ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
        if (window < idle)
            return false;
    }
    if (until && now >= *until)
        return false;
    // Platform names are compared exactly, case included.
    if (!platforms.isEmpty() && !platforms.contains(platform))
        return false;
    // Rejects when the current version is newer than maxVersion; an empty current version skips
    // the check.
    if (!maxVersion.isEmpty() && !v.isEmpty() && compareVersions(v, maxVersion) >= 1)
        return false;
    if (!provider.isEmpty() && !providerIds.contains(provider))
        return false;
    return true;
}

RemoteConfig RemoteConfig::parse(const QString &text)
{
    const Json doc = parseJson(text.toStdString());
    if (!doc.is_object())
        throw RemoteConfigError("remote configuration: not a JSON object");
    RemoteConfig c;
    // Each platform key becomes a release map key; a non-object platforms member throws, but
    // non-object values inside it are dropped.
    if (const Json *platforms = member(doc, "platforms")) {
        if (!platforms->is_object())
            wrongType("platforms");
        for (auto it = platforms->begin(); it != platforms->end(); ++it)
            if (it.value().is_object())
                c.releases.insert(QString::fromStdString(it.key()), RemoteRelease::fromJson(it.value()));
    }
    // A present announcement that is not an object throws through fromJson.
    if (const Json *a = member(doc, "announcement"))
        c.announcement = RemoteAnnouncement::fromJson(*a);
    if (const Json *pushes = member(doc, "pushes")) {
        if (!pushes->is_array())
            wrongType("pushes");
        for (const auto &p : *pushes)
            if (p.is_object())
                c.pushes << RemotePush::fromJson(p);
    }
    return c;
}

} // namespace kiv
