/*
 * Seals and opens AES-256-GCM messages through the lazily loaded OpenSSL table, with the tag
 * stored as the last 16 bytes. init sets up a context in a fixed order: first the cipher, then the
 * nonce length, then the key and nonce, then the associated data. Sealing writes the ciphertext
 * and then the tag into one buffer and throws on any failure. Both opening functions split off the
 * tag and decrypt through openInto, the in-place one with output over its own input, and they
 * report failure as none or false instead of throwing.
 */
#include "core/crypto/aes_gcm.h"

#include "core/crypto/openssl_library.h"

#include <memory>
#include <stdexcept>

namespace kiv::crypto {

namespace {

constexpr int kTagSize = 16;

using Ctx = std::unique_ptr<EVP_CIPHER_CTX, OpenSslFree<&OpenSslLibrary::EVP_CIPHER_CTX_free>>;

// OpenSSL is never handed the data pointer of an empty view; it gets a static byte instead.
const unsigned char *u(QByteArrayView v)
{
    static const unsigned char kEmpty = 0;
    return v.isEmpty() ? &kEmpty : reinterpret_cast<const unsigned char *>(v.data());
}

bool init(const OpenSslLibrary &ossl, EVP_CIPHER_CTX *ctx, bool encrypt, QByteArrayView key, QByteArrayView nonce,
          QByteArrayView aad)
{
    // The key must be exactly 32 bytes and the nonce 1 to 1024 bytes, which also keeps the int
    // casts below in range.
    if (key.size() != 32 || nonce.isEmpty() || nonce.size() > 1024)
        return false;
    // The cipher is chosen first without key or nonce, because the nonce length has to be set
    // before the second init call supplies them.
    if (ossl.EVP_CipherInit_ex(ctx, ossl.EVP_aes_256_gcm(), nullptr, nullptr, nullptr, encrypt ? 1 : 0) != 1)
        return false;
    if (ossl.EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1)
        return false;
    if (ossl.EVP_CipherInit_ex(ctx, nullptr, nullptr, u(key), u(nonce), encrypt ? 1 : 0) != 1)
        return false;
    int len = 0;
    // An update with no output buffer feeds associated data. It has to come before any ciphertext,
    // and it is skipped when the associated data is empty.
    if (!aad.isEmpty() && ossl.EVP_CipherUpdate(ctx, nullptr, &len, u(aad), static_cast<int>(aad.size())) != 1)
        return false;
    return true;
}

} // namespace

QByteArray aes256GcmSeal(QByteArrayView key, QByteArrayView nonce, QByteArrayView aad, QByteArrayView plaintext)
{
    QString problem;
    const OpenSslLibrary *lib = openSsl(&problem);
    if (!lib)
        throw std::runtime_error("aes-gcm: " + problem.toStdString());
    const OpenSslLibrary &ossl = *lib;
    Ctx ctx(ossl.EVP_CIPHER_CTX_new());
    if (!ctx || !init(ossl, ctx.get(), true, key, nonce, aad))
        throw std::runtime_error("aes-gcm: bad parameters");
    // GCM output is the same length as its input, so the plaintext size plus the tag is enough
    // room.
    QByteArray out(plaintext.size() + kTagSize, Qt::Uninitialized);
    auto *o = reinterpret_cast<unsigned char *>(out.data());
    int len = 0;
    int total = 0;
    if (!plaintext.isEmpty()) {
        if (ossl.EVP_CipherUpdate(ctx.get(), o, &len, u(plaintext), static_cast<int>(plaintext.size())) != 1)
            throw std::runtime_error("aes-gcm: encryption failed");
        total = len;
    }
    // Final writes after whatever Update produced, and its length is added to the running total.
    if (ossl.EVP_CipherFinal_ex(ctx.get(), o + total, &len) != 1)
        throw std::runtime_error("aes-gcm: encryption failed");
    total += len;
    // The tag exists only after Final, and it is written straight after the ciphertext.
    if (ossl.EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, o + total) != 1)
        throw std::runtime_error("aes-gcm: no tag");
    // For example, a 5-byte plaintext gives a total of 5 and a result of 21 bytes.
    out.resize(total + kTagSize);
    return out;
}

namespace {

// Opens `body` into `out` (room for body's size; `out` may be body's own
// bytes). The plaintext's size, or none.
std::optional<qsizetype> openInto(QByteArrayView key, QByteArrayView nonce, QByteArrayView aad, QByteArrayView body,
                                  QByteArray tag, unsigned char *out)
{
    // Without OpenSSL nothing opens; the loader has logged why.
    const OpenSslLibrary *lib = openSsl();
    if (!lib)
        return std::nullopt;
    const OpenSslLibrary &ossl = *lib;
    Ctx ctx(ossl.EVP_CIPHER_CTX_new());
    if (!ctx || !init(ossl, ctx.get(), false, key, nonce, aad))
        return std::nullopt;
    int len = 0;
    int total = 0;
    if (!body.isEmpty()) {
        if (ossl.EVP_CipherUpdate(ctx.get(), out, &len, u(body), static_cast<int>(body.size())) != 1)
            return std::nullopt;
        total = len;
    }
    // The expected tag must be set before Final, because Final compares against it. A wrong tag,
    // key, nonce or associated data makes Final fail, and nothing is returned.
    if (ossl.EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) != 1)
        return std::nullopt;
    if (ossl.EVP_CipherFinal_ex(ctx.get(), out + total, &len) != 1)
        return std::nullopt;
    return total + len;
}

} // namespace

std::optional<QByteArray> aes256GcmOpen(QByteArrayView key, QByteArrayView nonce, QByteArrayView aad,
                                        QByteArrayView sealed)
{
    // Anything shorter than 16 bytes cannot hold a tag.
    if (sealed.size() < kTagSize)
        return std::nullopt;
    const QByteArrayView body = sealed.first(sealed.size() - kTagSize);
    // For example, 21 sealed bytes give a 5-byte body and a 21-byte buffer that is cut to 5 on
    // success.
    QByteArray out(body.size() + kTagSize, Qt::Uninitialized);
    const std::optional<qsizetype> size = openInto(key, nonce, aad, body, sealed.last(kTagSize).toByteArray(),
                                                   reinterpret_cast<unsigned char *>(out.data()));
    if (!size)
        return std::nullopt;
    out.resize(*size);
    return out;
}

bool aes256GcmOpenInPlace(QByteArrayView key, QByteArrayView nonce, QByteArrayView aad, QByteArray &sealed)
{
    if (sealed.size() < kTagSize)
        return false;
    // The tag is copied out before the chop and the decryption overwrite these bytes.
    const QByteArray tag = sealed.last(kTagSize);
    sealed.chop(kTagSize);
    auto *bytes = reinterpret_cast<unsigned char *>(sealed.data());
    // The body and the output are the same bytes, so each plaintext byte replaces its ciphertext
    // byte.
    const std::optional<qsizetype> size =
        openInto(key, nonce, aad, QByteArrayView(sealed), tag, bytes);
    if (!size)
        return false;
    sealed.resize(*size);
    return true;
}

void aes256GcmWarmUp()
{
    // The first use of a cipher looks it up among the library's providers.
    // Once: a second call waits for the first, and then costs nothing.
    static const bool done = [] {
        const QByteArray key(32, '\0');
        try {
            // The sealed result is discarded; only the loading and the cipher lookup matter here.
            aes256GcmSeal(key, QByteArrayView("warm-up-iv", 10), {}, QByteArrayView("x", 1));
        } catch (const std::exception &) {
            // Said again, and handled, by the first real use.
        }
        // The result is true even when sealing failed, so a failed warm-up is never retried.
        return true;
    }();
    Q_UNUSED(done);
}

} // namespace kiv::crypto
