/*
 * Recognises and unwraps the program's own link forms without network access. parseDeepLink
 * reduces a kiv, happ or incy deep link to the importable text it wraps, percent-decoding it when
 * needed, and returns other text trimmed. CryptLink opens an encrypted link: a base64 payload of
 * nonce, ciphertext and tag, checked with a truncated HMAC-SHA256 tag and decrypted with an
 * HMAC-SHA256 keystream, and it yields only an https URL. medianPing picks one representative ping
 * from a list of samples.
 */
#include "features/subscription/data/program_links.h"

#include "core/crypto/digest.h"
#include "core/encoding/encoding.h"
#include "core/service_settings.h"
#include "features/subscription/data/share_links.h"

#include <QRegularExpression>

#include <algorithm>

namespace kiv {

namespace {

// The prefix is lower case because isCrypt lower-cases the text before comparing, so the prefix
// matches in any letter case.
const QString kCryptPrefix = QStringLiteral("kiv://crypt1/");
// One counter byte covers 256 keystream blocks of 32 bytes.
constexpr qsizetype kMaxCryptCiphertext = 256 * 32;

// Case-insensitive test for the three deep-link schemes that parseDeepLink unwraps.
bool isOurScheme(const QString &scheme)
{
    const QString s = scheme.toLower();
    return s == QLatin1String("kiv") || s == QLatin1String("happ") || s == QLatin1String("incy");
}

} // namespace

QString parseDeepLink(const QString &text)
{
    const QString t = text.trimmed();
    static const QRegularExpression re(QStringLiteral("^([A-Za-z0-9+.\\-]+):/+(add|import|install-config\\?url=)/?"),
                                       QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = re.match(t);
    if (!m.hasMatch()) {
        static const QRegularExpression ours(QStringLiteral("^(kiv|happ|incy):"),
                                             QRegularExpression::CaseInsensitiveOption);
        // One of our schemes without a recognised action is treated as a damaged link, not as
        // plain text.
        if (ours.match(t).hasMatch())
            throw DeepLinkException();
        return t;
    }
    if (!isOurScheme(m.captured(1)))
        return t;

    QString content = t.mid(m.capturedEnd(0)).trimmed();
    // A percent-encoded URL such as "https%3A%2F%2F..." is decoded once. If that decoding fails,
    // the whole link is rejected.
    static const QRegularExpression encoded(QStringLiteral("^(https?%3A|[A-Za-z0-9]+%3A%2F)"),
                                            QRegularExpression::CaseInsensitiveOption);
    if (encoded.match(content).hasMatch()) {
        auto decoded = encoding::tryPercentDecode(content);
        if (!decoded)
            throw DeepLinkException();
        content = std::move(*decoded);
    }
    if (!content.isEmpty()) {
        static const QRegularExpression lineEnd(QStringLiteral("[\\r\\n]"));
        const qsizetype end = content.indexOf(lineEnd);
        // Only the first line has to pass isImportable, but the whole content is returned.
        if (isImportable(end < 0 ? content : content.left(end)))
            return content;
    }
    throw DeepLinkException();
}

bool CryptLink::isCrypt(const QString &text)
{
    return text.trimmed().toLower().startsWith(kCryptPrefix);
}

std::optional<QString> CryptLink::open(const QString &text)
{
    const auto key = crypto::fromHex(ServiceSettings::current().cryptLinkKey);
    if (!key || key->size() != 32)
        return std::nullopt;
    return open(text, *key);
}

std::optional<QString> CryptLink::open(const QString &text, const QByteArray &key)
{
    try {
        if (key.isEmpty())
            return std::nullopt;
        // The prefix is skipped by its length only. The payload is a 16-byte nonce, then the
        // ciphertext, then a 16-byte tag, so the minimum of 33 bytes leaves one ciphertext byte.
        const auto payload = encoding::decodeBase64Strict(QStringView(text.trimmed()).mid(kCryptPrefix.size()));
        if (!payload || payload->size() < 33)
            return std::nullopt;
        const QByteArray nonce = payload->left(16);
        const QByteArray tag = payload->right(16);
        const QByteArray data = payload->mid(16, payload->size() - 32);
        if (data.size() > kMaxCryptCiphertext)
            return std::nullopt;

        // The tag covers the nonce and the ciphertext. It is compared in constant time before any
        // decryption.
        const QByteArray expected = crypto::hmacSha256(key, QByteArrayLiteral("tag") + nonce + data).left(16);
        if (!crypto::constantTimeEqual(expected, tag))
            return std::nullopt;

        QByteArray plain(data.size(), Qt::Uninitialized);
        QByteArray block;
        for (qsizetype i = 0; i < data.size(); ++i) {
            // Keystream block n is HMAC(key, nonce + byte n). For example, text byte 40 uses block
            // 1 at offset 8. The length cap keeps n within one byte.
            if (i % 32 == 0)
                block = crypto::hmacSha256(key, nonce + QByteArray(1, static_cast<char>(i / 32)));
            plain[i] = static_cast<char>(data[i] ^ block[i % 32]);
        }
        auto url = encoding::decodeUtf8Strict(plain);
        // Invalid UTF-8, or anything other than an https URL, counts as a failed open.
        if (!url || !url->startsWith(QLatin1String("https://")))
            return std::nullopt;
        return url;
    } catch (...) {
        return std::nullopt;
    }
}

int medianPing(QList<int> values)
{
    // Example: {30, -1, 10, 20, 40} drops -1, sorts to 10 20 30 40 and returns index 4/2 = 2,
    // which is 30.
    values.removeIf([](int v) { return v < 0; });
    if (values.isEmpty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace kiv
