// The hand-off box: a reply sealed for the offer opens to its payload, and
// with any one byte of its share, confirmation, nonce or box changed, or
// under the other mode, it opens to nothing.
#include "core/json.h"
#include "features/subscription/data/handoff/tv_secure.h"
#include "fuzz_check.h"

#include <QString>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // A single offer is made once for the whole run, and every input reuses its keys, code and
    // secret.
    static const kiv::TvOffer offer = kiv::TvSecure::offer();
    // Byte 0 chooses the mode, the field and the flip mask, byte 1 chooses the position, and the
    // rest becomes the url.
    if (size < 2)
        return 0;
    const QByteArray bytes = kiv::fuzz::bytesOf(data, size);
    kiv::Json payload = kiv::Json::object();
    payload["url"] = QString::fromUtf8(bytes.mid(2)).toStdString();

    // Bit 0 of byte 0 selects mode "m" with the offer's code and m share, or mode "q" with its
    // secret and q share.
    const bool typed = bytes[0] & 1;
    const QString mode = typed ? QStringLiteral("m") : QStringLiteral("q");
    const QString password = typed ? offer.code() : offer.secret();
    const QByteArray share = typed ? offer.m().share() : offer.q().share();
    const kiv::Json reply =
        kiv::TvSecure::reply(offer.h(), mode, password, payload, QString::fromLatin1(share.toBase64()));
    const auto opened = kiv::TvSecure::open(offer, reply);
    kiv::fuzz::check(opened && *opened == payload, "a sealed reply did not open to its payload");

    kiv::Json other = reply;
    // The reply stays intact and only its mode is swapped.
    other["mode"] = typed ? "q" : "m";
    kiv::fuzz::check(!kiv::TvSecure::open(offer, other), "a reply opened under the other mode");

    static const char *const fields[] = {"s", "c", "n", "box"};
    // Bits 1–2 of byte 0 pick the field. For example, byte 0 = 0x0D gives (13 >> 1) % 4 = 2, which
    // is "n", and the mask is (13 >> 3) | 1 = 1.
    const char *field = fields[(static_cast<unsigned char>(bytes[0]) >> 1) % 4];
    QByteArray raw = QByteArray::fromBase64(QByteArray::fromStdString(reply[field].get<std::string>()));
    const qsizetype at = static_cast<unsigned char>(bytes[1]) % raw.size();
    // OR-ing in 1 keeps the mask nonzero, so the chosen byte always changes.
    raw[at] = static_cast<char>(raw[at] ^ ((static_cast<unsigned char>(bytes[0]) >> 3) | 1));
    kiv::Json changed = reply;
    changed[field] = raw.toBase64().toStdString();
    kiv::fuzz::check(!kiv::TvSecure::open(offer, changed), "a changed reply was opened");
    return 0;
}
