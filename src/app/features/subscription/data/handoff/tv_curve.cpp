/*
 * Wraps OpenSSL's P-256 operations so callers only see 65-byte encoded points and TvScalar values.
 * A Curve built on first use holds the group, its order and the decoded points M and N with their
 * encodings. Each public call makes its own BN_CTX, decodes and checks incoming points, multiplies
 * with scalars marked constant-time, and encodes the result. Failures of the arithmetic itself
 * throw, while bad input points and results at infinity give none.
 */
#include "features/subscription/data/handoff/tv_curve.h"

#include "core/crypto/openssl_library.h"

#include <memory>
#include <stdexcept>

namespace kiv {

namespace {

using crypto::OpenSslFree;
using crypto::OpenSslLibrary;
using Bn = std::unique_ptr<BIGNUM, OpenSslFree<&OpenSslLibrary::BN_clear_free>>;
using BnCtx = std::unique_ptr<BN_CTX, OpenSslFree<&OpenSslLibrary::BN_CTX_free>>;
using Point = std::unique_ptr<EC_POINT, OpenSslFree<&OpenSslLibrary::EC_POINT_clear_free>>;

// Throws, saying why, when OpenSSL cannot be loaded; the hand-off then fails
// as on any other error of the library.
const OpenSslLibrary &ossl()
{
    return crypto::requireOpenSsl();
}

// RFC 9382's M and N for P-256, in their compressed encodings.
const char *const kM = "02886e2f97ace46e55ba9dd7242579f2993b64e16ef3dcab95afd497333d8fa12f";
const char *const kN = "03d8bbd6c639c62937b04d997f38c3770719c629d7014d49a24b4f98baa1292b49";

// Internal OpenSSL failures throw std::runtime_error with a short reason; bad input points are
// reported as none instead.
[[noreturn]] void fail(const char *what)
{
    throw std::runtime_error(what);
}

// The single static instance owns these raw OpenSSL objects and never frees them, so the pointers
// stay valid for the whole process.
struct Curve
{
    EC_GROUP *group = nullptr;
    BIGNUM *order = nullptr;
    EC_POINT *m = nullptr;
    EC_POINT *n = nullptr;
    QByteArray orderBytes, mBytes, nBytes;
};

QByteArray encode(const EC_GROUP *group, const EC_POINT *p, BN_CTX *ctx)
{
    // An uncompressed P-256 encoding is 1 + 32 + 32 = 65 bytes. Any other length from OpenSSL, or
    // the point at infinity, gives an empty array, which callers treat as failure.
    QByteArray out(65, '\0');
    if (ossl().EC_POINT_is_at_infinity(group, p) ||
        ossl().EC_POINT_point2oct(group, p, POINT_CONVERSION_UNCOMPRESSED,
                                  reinterpret_cast<unsigned char *>(out.data()), size_t(out.size()), ctx) != 65)
        return {};
    return out;
}

EC_POINT *fixedPoint(EC_GROUP *group, const char *hex, BN_CTX *ctx)
{
    const QByteArray raw = QByteArray::fromHex(hex);
    EC_POINT *p = ossl().EC_POINT_new(group);
    if (!p || ossl().EC_POINT_oct2point(group, p, reinterpret_cast<const unsigned char *>(raw.constData()),
                                        size_t(raw.size()), ctx) != 1)
        fail("P-256 fixed point");
    return p;
}

// Made on first use and kept for the life of the process.
const Curve &curve()
{
    // A function-local static, so the lambda runs once even with several threads; if it throws,
    // C++ runs it again on the next call.
    static const Curve *c = [] {
        auto *k = new Curve;
        BnCtx ctx(ossl().BN_CTX_new());
        k->group = ossl().EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
        if (!ctx || !k->group)
            fail("P-256 group");
        k->order = ossl().BN_dup(ossl().EC_GROUP_get0_order(k->group));
        if (!k->order)
            fail("P-256 order");
        k->orderBytes = QByteArray(32, '\0');
        ossl().BN_bn2binpad(k->order, reinterpret_cast<unsigned char *>(k->orderBytes.data()), 32);
        k->m = fixedPoint(k->group, kM, ctx.get());
        k->n = fixedPoint(k->group, kN, ctx.get());
        k->mBytes = encode(k->group, k->m, ctx.get());
        k->nBytes = encode(k->group, k->n, ctx.get());
        return k;
    }();
    return *c;
}

Bn secretBn(const TvScalar &s)
{
    Bn b(ossl().BN_bin2bn(s.raw().data(), int(s.raw().size()), nullptr));
    if (!b)
        fail("bignum");
    // Marks the secret for OpenSSL's constant-time code paths before it enters a multiplication.
    ossl().BN_set_flags(b.get(), BN_FLG_CONSTTIME);
    return b;
}

Point newPoint()
{
    Point p(ossl().EC_POINT_new(curve().group));
    if (!p)
        fail("point");
    return p;
}

// The uncompressed encoding only: OpenSSL would also take the compressed and
// hybrid forms, which a share never has.
Point decode(const QByteArray &encoded, BN_CTX *ctx)
{
    const Curve &c = curve();
    // Length and first byte are checked before OpenSSL parses anything. The point must then lie on
    // the curve and not be infinity, and each refusal gives an empty Point.
    if (encoded.size() != 65 || static_cast<unsigned char>(encoded.at(0)) != 0x04)
        return {};
    Point p = newPoint();
    if (ossl().EC_POINT_oct2point(c.group, p.get(), reinterpret_cast<const unsigned char *>(encoded.constData()), 65,
                                  ctx) != 1 ||
        ossl().EC_POINT_is_on_curve(c.group, p.get(), ctx) != 1 || ossl().EC_POINT_is_at_infinity(c.group, p.get()))
        return {};
    return p;
}

// s·P, one point at a time: OpenSSL's single-point multiplication runs in
// constant time, the combined form does not.
Point mul(const TvScalar &s, const EC_POINT *p, BN_CTX *ctx)
{
    const Curve &c = curve();
    Bn b = secretBn(s);
    Point r = newPoint();
    // A null p selects the generator: the scalar is passed as OpenSSL's G multiplier, which gives
    // s·G.
    const int ok = p ? ossl().EC_POINT_mul(c.group, r.get(), nullptr, p, b.get(), ctx)
                     : ossl().EC_POINT_mul(c.group, r.get(), b.get(), nullptr, nullptr, ctx);
    if (ok != 1)
        fail("point multiplication");
    return r;
}

BnCtx newCtx()
{
    BnCtx ctx(ossl().BN_CTX_new());
    if (!ctx)
        fail("bignum context");
    return ctx;
}

} // namespace

const QByteArray &TvCurve::m()
{
    return curve().mBytes;
}

const QByteArray &TvCurve::n()
{
    return curve().nBytes;
}

const QByteArray &TvCurve::order()
{
    return curve().orderBytes;
}

TvScalar TvCurve::reduce(const QByteArray &be)
{
    const Curve &c = curve();
    BnCtx ctx = newCtx();
    // Input of any length is read as an unsigned big-endian number. BN_nnmod leaves a remainder in
    // [0, n), which is written back as 32 padded bytes.
    Bn a(ossl().BN_bin2bn(reinterpret_cast<const unsigned char *>(be.constData()), int(be.size()), nullptr));
    Bn r(ossl().BN_new());
    if (!a || !r || ossl().BN_nnmod(r.get(), a.get(), c.order, ctx.get()) != 1)
        fail("scalar reduction");
    TvScalar s;
    ossl().BN_bn2binpad(r.get(), s.m_bytes.data(), int(s.m_bytes.size()));
    return s;
}

std::optional<QByteArray> TvCurve::point(const QByteArray &encoded)
{
    BnCtx ctx = newCtx();
    if (!decode(encoded, ctx.get()))
        return std::nullopt;
    return encoded;
}

std::optional<QByteArray> TvCurve::share(const TvScalar &x, const TvScalar &w, const QByteArray &p)
{
    const Curve &c = curve();
    BnCtx ctx = newCtx();
    Point base = decode(p, ctx.get());
    if (!base)
        return std::nullopt;
    Point xg = mul(x, nullptr, ctx.get());
    Point wp = mul(w, base.get(), ctx.get());
    // The sum is written into xg in place, so xg ends up holding x·G + w·P.
    if (ossl().EC_POINT_add(c.group, xg.get(), xg.get(), wp.get(), ctx.get()) != 1)
        fail("point addition");
    QByteArray out = encode(c.group, xg.get(), ctx.get());
    if (out.isEmpty())
        return std::nullopt;
    return out;
}

std::optional<QByteArray> TvCurve::shared(const TvScalar &x, const QByteArray &peer, const TvScalar &w,
                                          const QByteArray &p)
{
    const Curve &c = curve();
    BnCtx ctx = newCtx();
    Point other = decode(peer, ctx.get());
    Point base = decode(p, ctx.get());
    if (!other || !base)
        return std::nullopt;
    // peer − w·P as peer + (−(w·P)).
    Point t = mul(w, base.get(), ctx.get());
    // Inverting t and adding the peer gives peer − w·P. When the peer's share was made as y·G +
    // w·P this leaves y·G, and multiplying by x gives x·y·G, the point the peer reaches from its
    // side.
    if (ossl().EC_POINT_invert(c.group, t.get(), ctx.get()) != 1 ||
        ossl().EC_POINT_add(c.group, t.get(), t.get(), other.get(), ctx.get()) != 1)
        fail("point subtraction");
    // An infinite difference would make k infinite as well, so it is refused before the
    // multiplication.
    if (ossl().EC_POINT_is_at_infinity(c.group, t.get()))
        return std::nullopt;
    Point k = mul(x, t.get(), ctx.get());
    QByteArray out = encode(c.group, k.get(), ctx.get());
    if (out.isEmpty())
        return std::nullopt;
    return out;
}

} // namespace kiv
