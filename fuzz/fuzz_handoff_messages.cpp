// The hand-off's outside messages: links and typed codes, the relay's
// look-up answer (a receiver's share) and the reply a receiver takes. Any of
// them is read or refused without a crash; a reply only ever opens to an
// object; a link the offer writes reads back the same.
#include "core/json.h"
#include "features/subscription/data/handoff/tv_format_error.h"
#include "features/subscription/data/handoff/tv_secure.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const kiv::TvOffer offer = kiv::TvSecure::offer();
    const QByteArray bytes = kiv::fuzz::bytesOf(data, size);
    const QString text = kiv::fuzz::textOf(data, size);

    if (const auto link = kiv::TvSecure::parseLink(text)) {
        kiv::fuzz::check(link->h.size() == 3 && link->secret.size() == 22, "a link with a malformed code");
        if (link->lan)
            kiv::fuzz::check(kiv::TvSecure::validLan(*link->lan), "a link kept an invalid local address");
    }
    (void)kiv::TvSecure::validManual(text);
    if (kiv::TvSecure::validLan(text)) {
        const auto again = kiv::TvSecure::parseLink(offer.link(text));
        kiv::fuzz::check(again && again->h == offer.h() && again->secret == offer.secret() && again->lan == text,
                         "a written link read back differently");
    }

    const kiv::Json message = kiv::parseJson(bytes.toStdString());
    if (const auto payload = kiv::TvSecure::open(offer, message))
        kiv::fuzz::check(payload->is_object(), "a reply opened to something other than an object");
    if (message.is_object()) {
        const auto q = message.find("q");
        if (q != message.end() && q->is_string()) {
            try {
                (void)kiv::TvSecure::reply(offer.h(), QStringLiteral("q"), offer.secret(), kiv::Json::object(),
                                           QString::fromStdString(q->get<std::string>()));
            } catch (const kiv::TvFormatError &) {
            }
        }
    }
    return 0;
}
