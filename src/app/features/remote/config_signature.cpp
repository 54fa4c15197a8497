/*
 * Checks the signature of the remote configuration text. split cuts out the "sig" value and blanks
 * it to form the signed message, and the value is base64-decoded. readDer pulls r and s from the
 * DER sequence, and verify rebuilds a P-256 key from the hex point and checks the SHA-256 ECDSA
 * signature through the OpenSSL library loaded at run time. Each step yields none or false on bad
 * input, and valid turns any exception into false.
 */
#include "features/remote/config_signature.h"

#include "core/crypto/digest.h"
#include "core/crypto/openssl_library.h"
#include "core/encoding/encoding.h"
#include "core/service_settings.h"

#include <QRegularExpression>

#include <memory>

namespace kiv {

namespace {

using crypto::OpenSslLibrary;
// Each alias hands its object to the named free slot of the loaded library when it goes out of
// scope, so every early return below releases what was built so far.
template <auto Slot> using Free = crypto::OpenSslFree<Slot>;
using PKey = std::unique_ptr<EVP_PKEY, Free<&OpenSslLibrary::EVP_PKEY_free>>;
using PKeyCtx = std::unique_ptr<EVP_PKEY_CTX, Free<&OpenSslLibrary::EVP_PKEY_CTX_free>>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, Free<&OpenSslLibrary::EVP_MD_CTX_free>>;
using Sig = std::unique_ptr<ECDSA_SIG, Free<&OpenSslLibrary::ECDSA_SIG_free>>;
using Bn = std::unique_ptr<BIGNUM, Free<&OpenSslLibrary::BN_free>>;
using ParamBld = std::unique_ptr<OSSL_PARAM_BLD, Free<&OpenSslLibrary::OSSL_PARAM_BLD_free>>;
using Params = std::unique_ptr<OSSL_PARAM, Free<&OpenSslLibrary::OSSL_PARAM_free>>;

// A DER length: one byte, or 0x80 plus the count of length bytes that follow.
// `value` false skips the long-form bytes (the sequence length is ignored).
bool readLength(const QByteArray &d, qsizetype &pos, bool value, qsizetype &length)
{
    if (pos >= d.size())
        return false;
    const auto first = static_cast<unsigned char>(d[pos++]);
    if ((first & 0x80) == 0) {
        length = first;
        return true;
    }
    // count is the number of length bytes. For the sequence they are skipped unread; for an
    // integer at most four are accepted, so the length fits before readInteger bounds it.
    const int count = first & 0x7f;
    if (count > d.size() - pos)
        return false;
    length = 0;
    if (value) {
        if (count > 4)
            return false;
        for (int i = 0; i < count; ++i)
            length = (length << 8) | static_cast<unsigned char>(d[pos + i]);
    }
    pos += count;
    return true;
}

bool readInteger(const QByteArray &d, qsizetype &pos, QByteArray &out)
{
    if (pos >= d.size() || static_cast<unsigned char>(d[pos]) != 0x02)
        return false;
    ++pos;
    qsizetype length = 0;
    // The length must fit in the bytes left, so mid never reaches past the end; a zero length
    // yields an empty integer.
    if (!readLength(d, pos, true, length) || length > d.size() - pos)
        return false;
    out = d.mid(pos, length);
    pos += length;
    return true;
}

PKey publicKey(const OpenSslLibrary &ossl, const QByteArray &point)
{
    // A point is 65 bytes: the uncompressed-form prefix, then 32 bytes each of x and y.
    if (point.size() != 65 || static_cast<unsigned char>(point[0]) != 0x04)
        return nullptr;
    ParamBld bld(ossl.OSSL_PARAM_BLD_new());
    if (!bld || ossl.OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) != 1 ||
        ossl.OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, point.constData(),
                                              static_cast<size_t>(point.size())) != 1)
        return nullptr;
    Params params(ossl.OSSL_PARAM_BLD_to_param(bld.get()));
    PKeyCtx ctx(ossl.EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    if (!params || !ctx || ossl.EVP_PKEY_fromdata_init(ctx.get()) != 1)
        return nullptr;
    EVP_PKEY *raw = nullptr;
    if (ossl.EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
        return nullptr;
    PKey key(raw);
    // The point must lie on the curve.
    PKeyCtx check(ossl.EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    if (!check || ossl.EVP_PKEY_public_check(check.get()) != 1)
        return nullptr;
    return key;
}

bool verify(const QByteArray &message, const ConfigSignature::Pair &rs, const QByteArray &point)
{
    // Without OpenSSL nothing verifies; the loader has logged why.
    const OpenSslLibrary *lib = crypto::openSsl();
    if (!lib)
        return false;
    const OpenSslLibrary &ossl = *lib;
    const PKey key = publicKey(ossl, point);
    if (!key)
        return false;
    Bn r(ossl.BN_bin2bn(reinterpret_cast<const unsigned char *>(rs.r.constData()), static_cast<int>(rs.r.size()),
                        nullptr));
    Bn s(ossl.BN_bin2bn(reinterpret_cast<const unsigned char *>(rs.s.constData()), static_cast<int>(rs.s.size()),
                        nullptr));
    Sig sig(ossl.ECDSA_SIG_new());
    // On success set0 takes r and s, so the releases below prevent a second free; on failure the
    // unique pointers still free them.
    if (!r || !s || !sig || ossl.ECDSA_SIG_set0(sig.get(), r.get(), s.get()) != 1)
        return false;
    r.release();
    s.release();
    // Re-encoded canonically, so OpenSSL sees exactly the (r, s) read above.
    unsigned char *der = nullptr;
    const int derLen = ossl.i2d_ECDSA_SIG(sig.get(), &der);
    if (derLen <= 0)
        return false;
    const QByteArray canonical(reinterpret_cast<const char *>(der), derLen);
    // i2d allocated der; it is copied into canonical before being freed.
    ossl.CRYPTO_free(der, OPENSSL_FILE, OPENSSL_LINE);

    MdCtx md(ossl.EVP_MD_CTX_new());
    // DigestVerify hashes the message with SHA-256 itself, so the raw message bytes are passed,
    // not a digest.
    if (!md || ossl.EVP_DigestVerifyInit(md.get(), nullptr, ossl.EVP_sha256(), nullptr, key.get()) != 1)
        return false;
    return ossl.EVP_DigestVerify(md.get(), reinterpret_cast<const unsigned char *>(canonical.constData()),
                                 static_cast<size_t>(canonical.size()),
                                 reinterpret_cast<const unsigned char *>(message.constData()),
                                 static_cast<size_t>(message.size())) == 1;
}

} // namespace

std::optional<ConfigSignature::Parts> ConfigSignature::split(const QString &text)
{
    // Only the first "sig" member with a base64 value matches; without one, split yields nothing.
    static const QRegularExpression re(QStringLiteral("\"sig\":\\s*\"([A-Za-z0-9+/=]+)\""));
    const QRegularExpressionMatch m = re.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    QString message = text;
    // The whole match, whatever its spacing, becomes "sig": "" with one space, so "sig":"abc" and
    // "sig":  "abc" give the same message.
    message.replace(m.capturedStart(0), m.capturedLength(0), QStringLiteral("\"sig\": \"\""));
    return Parts{message.toUtf8(), m.captured(1)};
}

std::optional<ConfigSignature::Pair> ConfigSignature::readDer(const QByteArray &d)
{
    qsizetype pos = 0;
    // The signature must open with the DER SEQUENCE tag; its length is read only to step over it.
    if (d.isEmpty() || static_cast<unsigned char>(d[pos++]) != 0x30)
        return std::nullopt;
    qsizetype ignored = 0;
    if (!readLength(d, pos, false, ignored))
        return std::nullopt;
    Pair p;
    // r comes before s, each an INTEGER element, and their bytes are kept as read, leading zero
    // included.
    if (!readInteger(d, pos, p.r) || !readInteger(d, pos, p.s))
        return std::nullopt;
    return p;
}

bool ConfigSignature::valid(const QString &text)
{
    // The key is read from the current service settings on each call.
    return valid(text, ServiceSettings::current().remoteConfigKey);
}

bool ConfigSignature::valid(const QString &text, const QString &publicKeyHex)
{
    try {
        const auto point = crypto::fromHex(publicKeyHex);
        // 130 hex digits decode to the 65-byte point that publicKey needs.
        if (!point || point->size() != 65)
            return false;
        const auto parts = split(text);
        if (!parts)
            return false;
        const auto der = encoding::decodeBase64Strict(parts->signature);
        if (!der)
            return false;
        const auto rs = readDer(*der);
        if (!rs)
            return false;
        return verify(parts->message, *rs, *point);
    } catch (...) {
        return false;
    }
}

} // namespace kiv
