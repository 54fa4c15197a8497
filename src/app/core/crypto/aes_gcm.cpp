#include "core/crypto/aes_gcm.h"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

namespace kiv::crypto {

namespace {

constexpr int kTagSize = 16;

struct CtxDeleter
{
    void operator()(EVP_CIPHER_CTX *c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxDeleter>;

const unsigned char *u(QByteArrayView v)
{
    static const unsigned char kEmpty = 0;
    return v.isEmpty() ? &kEmpty : reinterpret_cast<const unsigned char *>(v.data());
}

bool init(EVP_CIPHER_CTX *ctx, bool encrypt, QByteArrayView key, QByteArrayView nonce, QByteArrayView aad)
{
    if (key.size() != 32 || nonce.isEmpty() || nonce.size() > 1024)
        return false;
    if (EVP_CipherInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr, encrypt ? 1 : 0) != 1)
        return false;
    if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1)
        return false;
    if (EVP_CipherInit_ex(ctx, nullptr, nullptr, u(key), u(nonce), encrypt ? 1 : 0) != 1)
        return false;
    int len = 0;
    if (!aad.isEmpty() && EVP_CipherUpdate(ctx, nullptr, &len, u(aad), static_cast<int>(aad.size())) != 1)
        return false;
    return true;
}

} // namespace

QByteArray aes256GcmSeal(QByteArrayView key, QByteArrayView nonce, QByteArrayView aad, QByteArrayView plaintext)
{
    Ctx ctx(EVP_CIPHER_CTX_new());
    if (!ctx || !init(ctx.get(), true, key, nonce, aad))
        throw std::runtime_error("aes-gcm: bad parameters");
    QByteArray out(plaintext.size() + kTagSize, Qt::Uninitialized);
    auto *o = reinterpret_cast<unsigned char *>(out.data());
    int len = 0;
    int total = 0;
    if (!plaintext.isEmpty()) {
        if (EVP_CipherUpdate(ctx.get(), o, &len, u(plaintext), static_cast<int>(plaintext.size())) != 1)
            throw std::runtime_error("aes-gcm: encryption failed");
        total = len;
    }
    if (EVP_CipherFinal_ex(ctx.get(), o + total, &len) != 1)
        throw std::runtime_error("aes-gcm: encryption failed");
    total += len;
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, o + total) != 1)
        throw std::runtime_error("aes-gcm: no tag");
    out.resize(total + kTagSize);
    return out;
}

std::optional<QByteArray> aes256GcmOpen(QByteArrayView key, QByteArrayView nonce, QByteArrayView aad,
                                        QByteArrayView sealed)
{
    if (sealed.size() < kTagSize)
        return std::nullopt;
    const QByteArrayView body = sealed.first(sealed.size() - kTagSize);
    QByteArray tag = sealed.last(kTagSize).toByteArray();
    Ctx ctx(EVP_CIPHER_CTX_new());
    if (!ctx || !init(ctx.get(), false, key, nonce, aad))
        return std::nullopt;
    QByteArray out(body.size() + kTagSize, Qt::Uninitialized);
    auto *o = reinterpret_cast<unsigned char *>(out.data());
    int len = 0;
    int total = 0;
    if (!body.isEmpty()) {
        if (EVP_CipherUpdate(ctx.get(), o, &len, u(body), static_cast<int>(body.size())) != 1)
            return std::nullopt;
        total = len;
    }
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) != 1)
        return std::nullopt;
    if (EVP_CipherFinal_ex(ctx.get(), o + total, &len) != 1)
        return std::nullopt;
    total += len;
    out.resize(total);
    return out;
}

} // namespace kiv::crypto
