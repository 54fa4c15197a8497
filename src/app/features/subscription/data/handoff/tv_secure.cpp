/*
 * Implements both ends of the hand-off exchange and its helpers. offer makes the receiver's
 * mailbox id, typed code and QR secret, and precomputes one share per mode with M. reply, on the
 * sender, derives the same password scalar and sends its own share made with N, a confirmation MAC
 * over the transcript and the AES-256-GCM box of the payload. open, on the receiver, repeats the
 * derivation with the stored side, checks the MAC and only then decrypts. Both ends need the same
 * labels, taken from the service settings or the defaults.
 */
#include "features/subscription/data/handoff/tv_secure.h"

#include "core/crypto/openssl_library.h"
#include "core/encoding/encoding.h"
#include "core/service_settings.h"
#include "features/subscription/data/handoff/tv_curve.h"
#include "features/subscription/data/handoff/tv_format_error.h"

#include <QRegularExpression>

#include <memory>
#include <stdexcept>

namespace kiv {

namespace {

const QByteArray kConfirmationInfo = QByteArrayLiteral("ConfirmationKeys");

std::optional<QByteArray> fieldBase64(const Json &object, const char *key)
{
    const auto it = object.find(key);
    // A missing field, a non-string value and text that is not strict base64 all give none.
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return encoding::decodeBase64Strict(QString::fromStdString(it->get<std::string>()));
}

QString toBase64(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

QByteArray aad(const TvLabels &labels, const QString &h, const QString &mode)
{
    // With the default labels, h "ABC" and mode "q" give "kiv-tv2:ABC:q", which ties each box to
    // its mailbox and mode.
    return labels.aadPrefix + h.toUtf8() + ':' + mode.toUtf8();
}

// Octets and port without leading zeros, so no reader takes them for octal.
bool validLanAddress(const QString &lan)
{
    static const QRegularExpression re(QStringLiteral(
        "\\Ahttp://"
        "((?:(?:25[0-5]|2[0-4][0-9]|1[0-9]{2}|[1-9]?[0-9])\\.){3}(?:25[0-5]|2[0-4][0-9]|1[0-9]{2}|[1-9]?[0-9]))"
        ":([1-9][0-9]{0,4})/[0-9a-fA-F]{16}\\z"));
    const auto m = re.match(lan);
    return m.hasMatch() && m.captured(2).toInt() <= 65535;
}

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, crypto::OpenSslFree<&crypto::OpenSslLibrary::EVP_CIPHER_CTX_free>>;

// Throws, saying why, when OpenSSL cannot be loaded.
const crypto::OpenSslLibrary &ossl()
{
    return crypto::requireOpenSsl();
}

} // namespace

const QString &TvSecure::alphabet()
{
    static const QString a = QStringLiteral("ABCDEFGHJKMNPQRSTVWXYZ23456789");
    return a;
}

TvLabels TvSecure::labels()
{
    const ServiceSettings &s = ServiceSettings::current();
    // Any invalid label in the settings makes the whole default set apply, never a mix of
    // configured and default labels.
    if (!s.hasHandoffLabels())
        return {};
    TvLabels l;
    l.identityA = s.handoffIdentityA.toLatin1();
    l.identityB = s.handoffIdentityB.toLatin1();
    l.passwordSalt = s.handoffPasswordSalt.toLatin1();
    l.dataSalt = s.handoffDataKeySalt.toLatin1();
    l.dataInfo = s.handoffDataKeyInfo.toLatin1();
    l.aadPrefix = s.handoffAadPrefix.toLatin1();
    return l.valid() ? l : TvLabels();
}

QString TvSecure::relayUrl()
{
    QString relay = ServiceSettings::current().relaySite.trimmed();
    // Trailing slashes are removed first, so "site/" and "site" give the same URL.
    while (relay.endsWith(QLatin1Char('/')))
        relay.chop(1);
    return ServiceSettings::urlOn(relay, QStringLiteral("/api/tv2"));
}

QByteArray TvSecure::_bytes(int count)
{
    QByteArray out(count, '\0');
    // A zero count returns an empty array without touching the random source; a failure of the
    // source throws.
    if (count > 0 && ossl().RAND_bytes(reinterpret_cast<unsigned char *>(out.data()), count) != 1)
        throw std::runtime_error("secure random source failed");
    return out;
}

QString TvSecure::chars(int count)
{
    const QString &a = alphabet();
    const int size = int(a.size());
    // Bytes of 240 and above are dropped, so every character is equally likely.
    const int limit = 256 - 256 % size;
    QString out;
    out.reserve(count);
    while (out.size() < count) {
        // Each round draws count + 8 bytes, since about one byte in sixteen is dropped; the outer
        // loop repeats until enough bytes survive.
        const QByteArray batch = _bytes(count + 8);
        for (char c : batch) {
            const int v = static_cast<unsigned char>(c);
            if (v < limit && out.size() < count)
                out += a.at(v % size);
        }
    }
    return out;
}

QString TvSecure::longSecret()
{
    // 16 random bytes in unpadded base64url give 22 characters, the length parseLink expects.
    return QString::fromLatin1(_bytes(16).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

TvScalar TvSecure::_secretScalar()
{
    for (;;) {
        // 48 bytes are much wider than n's 32, so the reduced value is close to uniform. Zero is
        // drawn again because it would make the share just w·P.
        TvScalar s = TvCurve::reduce(_bytes(48));
        if (!s.isZero())
            return s;
    }
}

TvScalar TvSecure::_passwordFrom(const QByteArray &okm)
{
    TvScalar w = TvCurve::reduce(okm);
    // A zero w would make the password term vanish, so 1 is used instead.
    if (w.isZero()) {
        QByteArray one(32, '\0');
        one[31] = 1;
        return TvScalar::fromBytes(one);
    }
    return w;
}

TvScalar TvSecure::passwordScalar(const QString &h, const QString &mode, const QString &password)
{
    return passwordScalar(h, mode, password, labels());
}

TvScalar TvSecure::passwordScalar(const QString &h, const QString &mode, const QString &password, const TvLabels &l)
{
    // E.g. mode "q" and h "ABC" give info "q:ABC", so the same password yields a different scalar
    // per mailbox and mode.
    const QByteArray info = mode.toUtf8() + ':' + h.toUtf8();
    QByteArray okm = hkdf(password.toUtf8(), l.passwordSalt, info, 48);
    TvScalar w = _passwordFrom(okm);
    ossl().OPENSSL_cleanse(okm.data(), size_t(okm.size()));
    return w;
}

TvOffer TvSecure::offer()
{
    const QString h = chars(3);
    const QString code = chars(6);
    const QString secret = longSecret();
    const auto side = [&h](const QString &mode, const QString &password) {
        TvScalar w = passwordScalar(h, mode, password);
        // Only x is redrawn when the share is the point at infinity; w stays fixed by the
        // password.
        for (;;) {
            TvScalar x = _secretScalar();
            if (auto share = TvCurve::share(x, w, TvCurve::m()))
                return TvSide(mode, w, x, *share);
        }
    };
    // Both sides share the same h, and so the same relay mailbox, and both shares are built with
    // M.
    return TvOffer(h, code, secret, side(QStringLiteral("q"), secret), side(QStringLiteral("m"), code));
}

std::optional<TvLink> TvSecure::parseLink(const QString &text)
{
    static const QRegularExpression re(
        QStringLiteral("\\Akiv://tv2/([A-Z2-9]{3})\\.([A-Za-z0-9_-]{22})(\\?[^\\n]*)?\\z"));
    const auto m = re.match(text.trimmed());
    if (!m.hasMatch())
        return std::nullopt;
    TvLink link{m.captured(1), std::nullopt, m.captured(2)};
    const QString query = m.captured(3).mid(1);
    std::optional<QString> lan;
    if (!query.isEmpty()) {
        // Split as a URL query; a later "lan" replaces an earlier one.
        for (const QString &pair : query.split(QLatin1Char('&'))) {
            const qsizetype eq = pair.indexOf(QLatin1Char('='));
            const QString rawKey = eq < 0 ? pair : pair.left(eq);
            if (rawKey.isEmpty())
                continue;
            if (encoding::percentDecode(rawKey) != QStringLiteral("lan"))
                continue;
            // A "lan" key without '=' gives an empty value, which fails validation and drops the
            // local route.
            lan = eq < 0 ? QString() : encoding::percentDecode(pair.mid(eq + 1));
        }
    }
    // Any other value than a plain local address only drops the local route.
    if (lan && validLanAddress(*lan))
        link.lan = lan;
    return link;
}

bool TvSecure::validLan(const QString &lan)
{
    return validLanAddress(lan);
}

bool TvSecure::validManual(const QString &text)
{
    if (text.size() != 9)
        return false;
    for (QChar c : text)
        if (!alphabet().contains(c))
            return false;
    return true;
}

QByteArray TvSecure::hmac(const QByteArray &key, const QByteArray &data)
{
    static const unsigned char emptyKey = 0;
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // For an empty key, a pointer to one zero byte is passed with length 0 instead of the array's
    // own data.
    const void *k = key.isEmpty() ? static_cast<const void *>(&emptyKey) : key.constData();
    if (!ossl().HMAC(ossl().EVP_sha256(), k, int(key.size()), reinterpret_cast<const unsigned char *>(data.constData()),
                     size_t(data.size()), out, &len) ||
        len != 32)
        throw std::runtime_error("HMAC-SHA-256 failed");
    QByteArray r(reinterpret_cast<const char *>(out), int(len));
    ossl().OPENSSL_cleanse(out, sizeof out);
    return r;
}

QByteArray TvSecure::hkdf(const QByteArray &ikm, const QByteArray &salt, const QByteArray &info, int length)
{
    // The one-byte block counter can number at most 255 blocks of 32 bytes, so 8160 bytes is the
    // cap.
    if (length < 0 || length > 255 * 32)
        throw std::invalid_argument("HKDF length");
    QByteArray prk = hmac(salt, ikm);
    QByteArray out;
    QByteArray t;
    for (int i = 1; out.size() < length; ++i) {
        // T(i) = HMAC(prk, T(i−1) ‖ info ‖ i), starting from an empty T; e.g. length 48 takes two
        // blocks, 64 bytes, truncated to 48.
        t = hmac(prk, t + info + char(i));
        out += t;
    }
    ossl().OPENSSL_cleanse(prk.data(), size_t(prk.size()));
    ossl().OPENSSL_cleanse(t.data(), size_t(t.size()));
    out.truncate(length);
    return out;
}

QByteArray TvSecure::_transcript(const QList<QByteArray> &items)
{
    QByteArray tt;
    for (const QByteArray &item : items) {
        quint64 len = quint64(item.size());
        for (int i = 0; i < 8; ++i) {
            // Each item is preceded by its length as eight little-endian bytes, e.g. a 6-byte
            // label by 06 00 00 00 00 00 00 00, so different item lists never give the same
            // transcript.
            tt += char(len & 0xff);
            len >>= 8;
        }
        tt += item;
    }
    return tt;
}

TvSecure::Confirmation TvSecure::_confirmation(const QByteArray &tt)
{
    unsigned char digest[32];
    unsigned int len = 0;
    if (ossl().EVP_Digest(tt.constData(), size_t(tt.size()), digest, &len, ossl().EVP_sha256(), nullptr) != 1 ||
        len != 32)
        throw std::runtime_error("SHA-256 failed");
    Confirmation c;
    // The SHA-256 digest is split in halves: the first 16 bytes key the data, the last 16 feed the
    // confirmation keys.
    c.ke = QByteArray(reinterpret_cast<const char *>(digest), 16);
    c.ka = QByteArray(reinterpret_cast<const char *>(digest) + 16, 16);
    ossl().OPENSSL_cleanse(digest, sizeof digest);
    // The empty salt goes through hmac's empty-key path. kcA takes the first 16 bytes and kcB the
    // last 16.
    const QByteArray kc = hkdf(c.ka, {}, kConfirmationInfo, 32);
    c.kcA = kc.left(16);
    c.kcB = kc.mid(16);
    return c;
}

TvKeys TvSecure::_keys(const TvLabels &l, const QByteArray &receiverShare, const QByteArray &senderShare,
                       const QByteArray &k, const TvScalar &w)
{
    TvKeys keys;
    // Both ends must list the receiver's share before the sender's, as reply and open do, or their
    // transcripts and keys differ.
    keys.tt =
        _transcript({l.identityA, l.identityB, TvCurve::m(), TvCurve::n(), receiverShare, senderShare, k, w.bytes()});
    const Confirmation c = _confirmation(keys.tt);
    keys.kcB = c.kcB;
    keys.dataKey = hkdf(c.ke, l.dataSalt, l.dataInfo, 32);
    return keys;
}

std::optional<QByteArray> TvSecure::_gcm(bool encrypt, const QByteArray &key, const QByteArray &nonce,
                                         const QByteArray &aadBytes, const QByteArray &data)
{
    constexpr int kTag = 16;
    // Decryption input is ciphertext followed by a 16-byte tag, so anything shorter is refused.
    // Encryption output has the same layout, e.g. 100 payload bytes give 116.
    if (key.size() != 32 || nonce.isEmpty() || (!encrypt && data.size() < kTag))
        return std::nullopt;
    CipherCtx ctx(ossl().EVP_CIPHER_CTX_new());
    if (!ctx)
        return std::nullopt;
    const auto *k = reinterpret_cast<const unsigned char *>(key.constData());
    const auto *iv = reinterpret_cast<const unsigned char *>(nonce.constData());
    const int body = int(encrypt ? data.size() : data.size() - kTag);
    QByteArray out(body + (encrypt ? kTag : 0), '\0');
    auto *o = reinterpret_cast<unsigned char *>(out.data());
    const auto *in = reinterpret_cast<const unsigned char *>(data.constData());
    int len = 0;
    const int enc = encrypt ? 1 : 0;
    // The IV length is set between the two init calls, before key and nonce are given, so the
    // nonce's own length is used.
    if (ossl().EVP_CipherInit_ex(ctx.get(), ossl().EVP_aes_256_gcm(), nullptr, nullptr, nullptr, enc) != 1 ||
        ossl().EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, int(nonce.size()), nullptr) != 1 ||
        ossl().EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, k, iv, enc) != 1)
        return std::nullopt;
    if (!aadBytes.isEmpty() &&
        ossl().EVP_CipherUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char *>(aadBytes.constData()),
                                int(aadBytes.size())) != 1)
        return std::nullopt;
    if (body > 0 && ossl().EVP_CipherUpdate(ctx.get(), o, &len, in, body) != 1)
        return std::nullopt;
    if (!encrypt) {
        QByteArray tag = data.right(kTag);
        if (ossl().EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTag, tag.data()) != 1)
            return std::nullopt;
    }
    int tail = 0;
    // For decryption the tag is checked here; on a mismatch the plaintext already written is wiped
    // before returning none.
    if (ossl().EVP_CipherFinal_ex(ctx.get(), o + body, &tail) != 1) {
        ossl().OPENSSL_cleanse(out.data(), size_t(out.size()));
        return std::nullopt;
    }
    // GCM writes nothing at the final step, so the tag goes right after the ciphertext at o +
    // body.
    if (encrypt && ossl().EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTag, o + body) != 1)
        return std::nullopt;
    return out;
}

bool TvSecure::_same(const QByteArray &a, const QByteArray &b)
{
    // Only the length check returns early; inputs of equal length are compared in full.
    if (a.size() != b.size())
        return false;
    unsigned char acc = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        acc |= static_cast<unsigned char>(a.at(i) ^ b.at(i));
    return acc == 0;
}

QByteArray TvSecure::_hex(const QString &hex)
{
    return QByteArray::fromHex(hex.toLatin1());
}

QByteArray TvSecure::_dec(const QString &share)
{
    const auto raw = encoding::decodeBase64Strict(share);
    if (!raw)
        throw TvFormatError(QStringLiteral("base64"));
    if (!TvCurve::point(*raw))
        throw TvFormatError(QStringLiteral("point"));
    return *raw;
}

Json TvSecure::reply(const QString &h, const QString &mode, const QString &password, const Json &payload,
                     const QString &share)
{
    const TvLabels l = labels();
    const TvScalar w = passwordScalar(h, mode, password, l);
    const QByteArray pA = _dec(share);
    TvScalar y;
    QByteArray pB;
    // y is redrawn until its share with N is not the point at infinity.
    for (;;) {
        y = _secretScalar();
        if (auto s = TvCurve::share(y, w, TvCurve::n())) {
            pB = *s;
            break;
        }
    }
    // y·(pA − w·M) equals the receiver's x·y·G when both ends derived the same password scalar.
    const auto k = TvCurve::shared(y, pA, w, TvCurve::m());
    if (!k)
        throw TvFormatError(QStringLiteral("point"));
    const TvKeys keys = _keys(l, pA, pB, *k, w);
    const QByteArray nonce = _bytes(12);
    const std::string text = payload.dump();
    const auto box = _gcm(true, keys.dataKey, nonce, aad(l, h, mode), QByteArray::fromStdString(text));
    if (!box)
        throw std::runtime_error("AES-256-GCM failed");
    Json out = Json::object();
    out["h"] = h.toStdString();
    out["mode"] = mode.toStdString();
    out["s"] = toBase64(pB).toStdString();
    // c lets the receiver check the transcript keys; open recomputes it before decrypting
    // anything.
    out["c"] = toBase64(hmac(keys.kcB, keys.tt)).toStdString();
    out["n"] = toBase64(nonce).toStdString();
    out["box"] = toBase64(*box).toStdString();
    return out;
}

std::optional<Json> TvSecure::open(const TvOffer &offer, const Json &reply)
{
    // Every failure, including any exception thrown below, becomes none, so a bad reply never
    // reveals its cause.
    try {
        if (!reply.is_object())
            return std::nullopt;
        const auto modeIt = reply.find("mode");
        if (modeIt == reply.end() || !modeIt->is_string())
            return std::nullopt;
        const std::string mode = modeIt->get<std::string>();
        const TvSide *side = mode == "q" ? &offer.q() : mode == "m" ? &offer.m() : nullptr;
        if (!side)
            return std::nullopt;
        const auto pB = fieldBase64(reply, "s");
        if (!pB || !TvCurve::point(*pB))
            return std::nullopt;
        // x·(pB − w·N) with this side's stored secrets gives the same x·y·G as the sender.
        const auto k = TvCurve::shared(side->x(), *pB, side->w(), TvCurve::n());
        if (!k)
            return std::nullopt;
        const TvLabels l = labels();
        const TvKeys keys = _keys(l, side->share(), *pB, *k, side->w());
        const auto c = fieldBase64(reply, "c");
        if (!c || !_same(hmac(keys.kcB, keys.tt), *c))
            return std::nullopt;
        const auto nonce = fieldBase64(reply, "n");
        const auto box = fieldBase64(reply, "box");
        if (!nonce || !box)
            return std::nullopt;
        const auto plain = _gcm(false, keys.dataKey, *nonce, aad(l, offer.h(), side->mode()), *box);
        if (!plain)
            return std::nullopt;
        if (!encoding::decodeUtf8Strict(*plain))
            return std::nullopt;
        Json payload = parseJson(plain->toStdString());
        if (!payload.is_object())
            return std::nullopt;
        return payload;
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace kiv
