// Any bytes as one share link: no crash, leak or sanitizer report, never a throw.
#include "features/subscription/data/share_links.h"
#include "features/subscription/data/subscription_body.h"

#include <QString>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    if (std::optional<kiv::Server> s = kiv::parseLink(text)) {
        (void)s->id();
        (void)s->name();
        (void)s->description();
        (void)kiv::serverFromSource(s->sourceText());
    }
    (void)kiv::looksLikeShareLink(text);
    (void)kiv::isImportable(text);
    return 0;
}
