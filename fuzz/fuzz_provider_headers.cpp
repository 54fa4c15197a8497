// The provider's header values and body parameter lines: the usage header,
// the routing header and the "#key: value" comments. Any text is read
// without a crash; the usage and the parameters written to their stored
// form read back the same.
#include "features/subscription/domain/provider_params.h"
#include "features/subscription/domain/sub_routing.h"
#include "features/subscription/domain/user_info.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text = kiv::fuzz::textOf(data, size);

    const kiv::UserInfo usage = kiv::UserInfo::parse(text);
    kiv::fuzz::check(kiv::UserInfo::fromJson(usage.toJson()) == usage, "usage read back differently");
    (void)usage.usedFraction();
    (void)usage.used();
    (void)usage.expireDate();

    if (const auto routing = kiv::SubRouting::parseHeader(text))
        kiv::fuzz::check(kiv::SubRouting::parseHeader(text) == routing, "the same routing read differently");

    const kiv::ProviderParams params(kiv::ProviderParams::fromBody(text));
    for (const auto &[key, value] : params.values)
        kiv::fuzz::check(kiv::ProviderParams::isRecognised(key), "an unknown key was kept");
    kiv::fuzz::check(kiv::ProviderParams::fromJson(params.toJson()) == params, "parameters read back differently");
    for (const QString &key : kiv::ProviderParams::recognisedKeys()) {
        (void)params.text(key);
        (void)params.flag(key);
        (void)params._list(key);
    }
    (void)params.perApp(QStringLiteral("windows"));
    (void)params.colorProfile();
    if (const auto ua = params.userAgent()) {
        kiv::fuzz::check(ua->size() < 200, "a user agent of 200 characters or more");
        for (const QChar c : *ua)
            kiv::fuzz::check(c.category() != QChar::Other_Control, "a control character in the user agent");
    }
    return 0;
}
