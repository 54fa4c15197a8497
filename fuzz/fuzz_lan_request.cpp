// Any bytes as the head of a request to the hand-off receiver's local
// endpoint: a head that reads names a path of its own, without a query, and a
// length that is a plain number.
#include "features/subscription/data/handoff/lan_endpoint.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray head = kiv::fuzz::bytesOf(data, size);
    if (const auto h = kiv::parseLanHead(head)) {
        kiv::fuzz::check(h->path.startsWith('/'), "path without a slash");
        kiv::fuzz::check(!h->path.contains('?'), "query left in the path");
        kiv::fuzz::check(h->contentLength >= 0, "negative length");
        kiv::fuzz::check(!h->method.isEmpty(), "empty method");
    }
    return 0;
}
