// The sealed envelope: any JSON opens to nothing or to an object, never a
// throw; an envelope sealed here opens to its content, and with any one byte
// of its nonce, data or tag changed it opens to nothing.
#include "core/crypto/digest.h"
#include "core/json.h"
#include "features/remote/sealed_envelope.h"
#include "fuzz_check.h"

namespace {

// The same fixed key seals the envelope here and opens it through openSealed.
const QByteArray kKey("envelope key of the fuzz target");

// XOR with a keystream built from HMAC-SHA256 of the nonce and a big-endian 4-byte block counter,
// using a fresh 32-byte block every 32 bytes. Applying it twice gives back the input.
QByteArray keystreamXor(const QByteArray &nonce, const QByteArray &in)
{
    QByteArray out(in.size(), Qt::Uninitialized);
    QByteArray block;
    for (qsizetype i = 0; i < in.size(); ++i) {
        if (i % 32 == 0) {
            const quint32 j = static_cast<quint32>(i / 32);
            const char counter[4] = {static_cast<char>(j >> 24), static_cast<char>(j >> 16), static_cast<char>(j >> 8),
                                     static_cast<char>(j)};
            block = kiv::crypto::hmacSha256(kKey, nonce + QByteArray(counter, 4));
        }
        out[i] = static_cast<char>(in[i] ^ block[i % 32]);
    }
    return out;
}

// Version 1, with nonce, data and tag base64-encoded under n, d and t.
kiv::Json envelope(const QByteArray &nonce, const QByteArray &data, const QByteArray &tag)
{
    kiv::Json e = kiv::Json::object();
    e["v"] = 1;
    e["n"] = nonce.toBase64().toStdString();
    e["d"] = data.toBase64().toStdString();
    e["t"] = tag.toBase64().toStdString();
    return e;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes = kiv::fuzz::bytesOf(data, size);
    // Any bytes are parsed as JSON, and whatever results must open to nothing or to an object.
    const kiv::Json any = kiv::parseJson(bytes.toStdString());
    if (const auto opened = kiv::openSealed(kKey, any))
        kiv::fuzz::check(opened->is_object(), "opened to something other than an object");

    // The input as the text of a sealed object.
    if (bytes.size() < 2)
        return 0;
    kiv::Json content = kiv::Json::object();
    // The whole input, including the two bytes that drive the change, becomes the url.
    content["url"] = QString::fromUtf8(bytes).toStdString();
    const QByteArray plain = QByteArray::fromStdString(content.dump());
    // The nonce is the first 16 bytes of SHA-256 of the input, so a replayed input seals
    // identically.
    const QByteArray nonce = kiv::crypto::sha256(bytes).left(16);
    const QByteArray sealed = keystreamXor(nonce, plain);
    // The tag covers "tag", the nonce and the ciphertext, truncated to 16 bytes. A changed nonce
    // or ciphertext no longer matches it.
    const QByteArray tag = kiv::crypto::hmacSha256(kKey, QByteArrayLiteral("tag") + nonce + sealed).left(16);
    const auto opened = kiv::openSealed(kKey, envelope(nonce, sealed, tag));
    kiv::fuzz::check(opened && *opened == content, "a sealed envelope did not open to its content");

    // The parts are copies, so nonce, sealed and tag above keep their values.
    QByteArray parts[3] = {nonce, sealed, tag};
    const unsigned pick = static_cast<unsigned char>(bytes[0]);
    // pick % 3 chooses nonce, data or tag. For example, pick = 14 gives 14 % 3 = 2, the tag, with
    // the mask (14 >> 2) | 1 = 3.
    QByteArray &part = parts[pick % 3];
    const qsizetype at = static_cast<unsigned char>(bytes[1]) % part.size();
    // OR-ing in 1 keeps the mask nonzero, so the picked byte always differs.
    part[at] = static_cast<char>(part[at] ^ ((pick >> 2) | 1));
    kiv::fuzz::check(!kiv::openSealed(kKey, envelope(parts[0], parts[1], parts[2])), "a changed envelope was opened");
    return 0;
}
