// Any bytes as a deep link: only the documented error is thrown, and text
// that is no link of ours comes back trimmed and unchanged.
#include "features/subscription/data/deep_link_exception.h"
#include "features/subscription/data/program_links.h"
#include "fuzz_check.h"

#include <QRegularExpression>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text = kiv::fuzz::textOf(data, size);
    static const QRegularExpression ours(QStringLiteral("^(kiv|happ|incy):"),
                                         QRegularExpression::CaseInsensitiveOption);
    try {
        const QString content = kiv::parseDeepLink(text);
        if (!ours.match(text.trimmed()).hasMatch())
            kiv::fuzz::check(content == text.trimmed(), "foreign text changed");
    } catch (const kiv::DeepLinkException &) {
    }
    return 0;
}
