/*
 * Keeps the link in a function-local static that std::exchange empties on take, so it is handed
 * out once.
 */
#include "core/vpn/pending_link.h"

namespace kiv {

namespace {
std::optional<QString> &slot()
{
    static std::optional<QString> link;
    return link;
}
} // namespace

void setPendingLink(std::optional<QString> link)
{
    slot() = std::move(link);
}

std::optional<QString> takePendingLink()
{
    return std::exchange(slot(), std::nullopt);
}

} // namespace kiv
