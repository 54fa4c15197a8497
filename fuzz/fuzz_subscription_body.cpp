// Any bytes as a subscription body: no crash, leak or sanitizer report, and
// nothing thrown but the documented wrong-kind error.
#include "features/subscription/data/body_format_error.h"
#include "features/subscription/data/subscription_body.h"

#include <QString>

#include <optional>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString body = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    try {
        for (const kiv::Server &s : kiv::parseSubscriptionBody(body)) {
            // A stored server is read again with the same id.
            const std::optional<kiv::Server> again = kiv::serverFromSource(s.sourceText());
            if (!again || again->id() != s.id())
                __builtin_trap();
        }
    } catch (const kiv::BodyFormatError &) {
    }
    return 0;
}
