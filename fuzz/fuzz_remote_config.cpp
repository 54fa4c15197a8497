// Any bytes as the remote configuration: read or refused with the documented
// error, nothing else thrown; a document read once reads the same again.
#include "features/remote/remote_config.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text = kiv::fuzz::textOf(data, size);
    try {
        const kiv::RemoteConfig config = kiv::RemoteConfig::parse(text);
        kiv::fuzz::check(kiv::RemoteConfig::parse(text) == config, "the same text read differently");
        if (config.announcement) {
            (void)config.announcement->active(0);
            (void)config.announcement->matches(QStringLiteral("2.8.5"));
        }
        for (const kiv::RemotePush &p : config.pushes)
            (void)p.matches(QStringLiteral("windows"), QStringLiteral("2.8.5"), {QStringLiteral("p")}, 1'700'000'000,
                            1'690'000'000, QStringLiteral("ru_RU"));
    } catch (const kiv::RemoteConfigError &) {
    }
    return 0;
}
