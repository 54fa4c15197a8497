/*
 * Reads a routing profile from the last path segment of a link. The segment is turned from
 * URL-safe base64 into the standard form, strictly decoded to UTF-8 and parsed as JSON. Its known
 * keys are then copied into a SubRouting. A member of the wrong type rejects the whole profile
 * rather than giving a partial one.
 */
#include "features/subscription/domain/sub_routing.h"

#include "core/encoding/encoding.h"
#include "core/json.h"

namespace kiv {

namespace {

// A missing or null key leaves the list empty and succeeds; array elements of any JSON type are
// kept as their text form.
bool readList(const Json &obj, const char *key, QStringList &out)
{
    const auto it = obj.find(key);
    if (it == obj.end() || it->is_null())
        return true;
    if (!it->is_array())
        return false;
    out.reserve(qsizetype(it->size()));
    for (const auto &e : *it)
        out.append(encoding::jsonTextForm(e));
    return true;
}

bool readText(const Json &obj, const char *key, std::optional<QString> &out)
{
    const auto it = obj.find(key);
    if (it == obj.end() || it->is_null())
        return true;
    if (!it->is_string())
        return false;
    out = fromStd(it->get<std::string>());
    return true;
}

} // namespace

std::optional<SubRouting> SubRouting::parseHeader(const std::optional<QString> &text)
{
    if (!text || text->isEmpty())
        return std::nullopt;
    const qsizetype slash = text->lastIndexOf(u'/');
    if (slash < 0)
        return std::nullopt;
    QString payload = text->sliced(slash + 1).trimmed();
    // Maps the URL-safe alphabet to the standard one and drops any padding, so either spelling
    // reaches the decoder in one form.
    payload.replace(u'-', u'+').replace(u'_', u'/');
    while (payload.endsWith(u'='))
        payload.chop(1);
    const auto decoded = encoding::decodeBase64Utf8Strict(payload);
    if (!decoded)
        return std::nullopt;
    const Json j = parseJson(toStd(*decoded));
    if (!j.is_object())
        return std::nullopt;
    SubRouting r;
    if (!readList(j, "DirectSites", r.directSites) || !readList(j, "DirectIp", r.directIp) ||
        !readList(j, "ProxySites", r.proxySites) || !readList(j, "ProxyIp", r.proxyIp) ||
        !readList(j, "BlockSites", r.blockSites) || !readList(j, "BlockIp", r.blockIp) ||
        !readText(j, "DomainStrategy", r.domainStrategy) || !readText(j, "DomesticDNSIP", r.domesticDnsIp))
        return std::nullopt;
    return r;
}

} // namespace kiv
