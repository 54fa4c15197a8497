// Install-limited links: any link text gives a well-formed id or none, and
// any reply body of the link service opens to an https address, to nothing
// or to the documented error; a reply sealed here for the link's id opens
// to its address, and with any one byte changed to nothing.
#include "core/crypto/digest.h"
#include "core/json.h"
#include "features/subscription/data/limited_link.h"
#include "features/subscription/data/subscription_exception.h"
#include "fuzz_check.h"

#include <QRegularExpression>

namespace {

// The label is combined with the link's id in envelopeKey, so each id gets its own key.
const QByteArray kLabel("envelope label of the fuzz target");

// Seals the way the link service's reply is read. The keystream is HMAC-SHA256 over the nonce
// followed by a 4-byte block counter, with a new 32-byte block every 32 bytes. The tag is the
// first 16 bytes of an HMAC over "tag", the nonce and the ciphertext. For example, byte 70 is
// XORed with byte 70 % 32 = 6 of block 2.
QByteArray sealReply(const QByteArray &key, const QByteArray &nonce, const QByteArray &plain)
{
    QByteArray data(plain.size(), Qt::Uninitialized);
    QByteArray block;
    for (qsizetype i = 0; i < plain.size(); ++i) {
        if (i % 32 == 0) {
            const quint32 j = static_cast<quint32>(i / 32);
            // The counter is written big-endian: j = 2 becomes 00 00 00 02.
            const char counter[4] = {static_cast<char>(j >> 24), static_cast<char>(j >> 16), static_cast<char>(j >> 8),
                                     static_cast<char>(j)};
            block = kiv::crypto::hmacSha256(key, nonce + QByteArray(counter, 4));
        }
        data[i] = static_cast<char>(plain[i] ^ block[i % 32]);
    }
    const QByteArray tag = kiv::crypto::hmacSha256(key, QByteArrayLiteral("tag") + nonce + data).left(16);
    // The envelope is version 1, with nonce, data and tag each base64-encoded under n, d and t.
    kiv::Json e = kiv::Json::object();
    e["v"] = 1;
    e["n"] = nonce.toBase64().toStdString();
    e["d"] = data.toBase64().toStdString();
    e["t"] = tag.toBase64().toStdString();
    return QByteArray::fromStdString(e.dump());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes = kiv::fuzz::bytesOf(data, size);
    const QString text = kiv::fuzz::textOf(data, size);
    // An id must be 8 to 40 letters, digits, underscores or hyphens, matched against the whole
    // string.
    static const QRegularExpression idForm(QStringLiteral("\\A[0-9A-Za-z_-]{8,40}\\z"));
    (void)kiv::LimitedLink::isLimited(text);
    const auto id = kiv::LimitedLink::_id(text);
    if (id)
        kiv::fuzz::check(idForm.match(*id).hasMatch(), "a malformed id was accepted");

    // When the text yields no id, a fixed id that fits the id form is used, so the reply reader
    // still runs on every input.
    const QByteArray key = kiv::LimitedLink::envelopeKey(kLabel, id.value_or(QStringLiteral("abcdefgh")));
    // Only SubscriptionException is tolerated; any other throw escapes and counts as a finding.
    try {
        if (const auto url = kiv::LimitedLink::_fromReply(bytes, key))
            kiv::fuzz::check(url->startsWith(QLatin1String("https://")), "opened to a non-https address");
    } catch (const kiv::SubscriptionException &) {
    }

    // The input as the address of a reply sealed for the id.
    if (bytes.size() < 2)
        return 0;
    kiv::Json content = kiv::Json::object();
    content["url"] = (QStringLiteral("https://") + QString::fromUtf8(bytes.mid(2))).toStdString();
    const QByteArray plain = QByteArray::fromStdString(content.dump());
    // The nonce is derived from the input, so each input seals the same way every time it is
    // replayed.
    const QByteArray nonce = kiv::crypto::sha256(bytes).left(16);
    const QByteArray reply = sealReply(key, nonce, plain);
    const auto opened = kiv::LimitedLink::_fromReply(reply, key);
    // Both sides are compared as UTF-8 after passing through QString, so bytes that are not valid
    // UTF-8 are replaced alike on each side.
    kiv::fuzz::check(opened && opened->toStdString() == content["url"].get<std::string>(),
                     "a sealed reply did not open to its address");
    const QByteArray otherKey = kiv::LimitedLink::envelopeKey(kLabel, QStringLiteral("another-id"));
    // A key derived for another id must not open the reply.
    kiv::fuzz::check(!kiv::LimitedLink::_fromReply(reply, otherKey), "a reply opened for another id");
    kiv::Json e = kiv::parseJson(reply.toStdString());
    static const char *const fields[] = {"n", "d", "t"};
    // Byte 0 % 3 picks n, d or t. For example, byte 0 = 9 picks "n" with the mask (9 >> 2) | 1 =
    // 3.
    const char *field = fields[static_cast<unsigned char>(bytes[0]) % 3];
    QByteArray raw = QByteArray::fromBase64(QByteArray::fromStdString(e[field].get<std::string>()));
    // The position is byte 1 modulo the length of the decoded field.
    const qsizetype at = static_cast<unsigned char>(bytes[1]) % raw.size();
    raw[at] = static_cast<char>(raw[at] ^ ((static_cast<unsigned char>(bytes[0]) >> 2) | 1));
    e[field] = raw.toBase64().toStdString();
    kiv::fuzz::check(!kiv::LimitedLink::_fromReply(QByteArray::fromStdString(e.dump()), key),
                     "a changed reply was opened");
    return 0;
}
