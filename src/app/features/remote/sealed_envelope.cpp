/*
 * Opens a sealed envelope. The version must be 1 and the three fields must be strict base64; the
 * truncated tag is then checked before any decryption. The data is decrypted with a keystream
 * built from one HMAC-SHA-256 block per 32 bytes, and the result must be strict UTF-8 holding a
 * JSON object. Every failure, including any exception, returns none.
 */
#include "features/remote/sealed_envelope.h"

#include "core/crypto/digest.h"
#include "core/encoding/encoding.h"

namespace kiv {

std::optional<Json> openSealed(const QByteArray &key, const Json &envelope)
{
    try {
        if (!envelope.is_object())
            return std::nullopt;
        const auto v = envelope.find("v");
        qint64 version = 0;
        // Any "v" other than 1, or one that jsonInt64 cannot read, is refused.
        if (v == envelope.end() || !jsonInt64(*v, version) || version != 1)
            return std::nullopt;
        auto field = [&](const char *name) -> std::optional<QByteArray> {
            const auto it = envelope.find(name);
            if (it == envelope.end())
                return std::nullopt;
            // A missing field gives none; a present one is taken in text form and must be strict
            // base64.
            return encoding::decodeBase64Strict(encoding::jsonTextForm(*it));
        };
        const auto nonce = field("n");
        const auto data = field("d");
        const auto tag = field("t");
        if (!nonce || !data || !tag)
            return std::nullopt;

        // The tag is the first 16 bytes of HMAC(key, "tag" + nonce + data), compared in constant
        // time, and checked before decrypting.
        const QByteArray expected = crypto::hmacSha256(key, QByteArrayLiteral("tag") + *nonce + *data).left(16);
        if (!crypto::constantTimeEqual(expected, *tag))
            return std::nullopt;

        QByteArray plain(data->size(), Qt::Uninitialized);
        QByteArray block;
        for (qsizetype i = 0; i < data->size(); ++i) {
            // A fresh 32-byte block starts at every multiple of 32: byte 70 uses block j = 2 at
            // offset 6.
            if (i % 32 == 0) {
                const quint32 j = static_cast<quint32>(i / 32);
                QByteArray counter(4, Qt::Uninitialized);
                counter[0] = static_cast<char>(j >> 24);
                counter[1] = static_cast<char>(j >> 16);
                counter[2] = static_cast<char>(j >> 8);
                counter[3] = static_cast<char>(j);
                block = crypto::hmacSha256(key, *nonce + counter);
            }
            plain[i] = static_cast<char>((*data)[i] ^ block[i % 32]);
        }
        // Invalid UTF-8 after decryption is refused.
        const auto text = encoding::decodeUtf8Strict(plain);
        if (!text)
            return std::nullopt;
        Json j = parseJson(text->toStdString());
        // Arrays and scalars are refused; only an object is returned.
        if (!j.is_object())
            return std::nullopt;
        return j;
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace kiv
