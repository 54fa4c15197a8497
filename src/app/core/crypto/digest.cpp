#include "core/crypto/digest.h"

#include <QCryptographicHash>
#include <QList>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>

#include <cstring>
#include <stdexcept>

// Digests and random bytes come from Qt and the operating system: a start
// that needs neither a cipher nor TLS never initialises OpenSSL, which costs
// megabytes of memory and milliseconds.
namespace kiv::crypto {

QByteArray sha256(QByteArrayView data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256);
}

QByteArray hmacSha256(QByteArrayView key, QByteArrayView data)
{
    return QMessageAuthenticationCode::hash(data.toByteArray(), key.toByteArray(), QCryptographicHash::Sha256);
}

QString sha256Hex(const QString &text)
{
    return QString::fromLatin1(sha256(text.toUtf8()).toHex());
}

bool constantTimeEqual(QByteArrayView a, QByteArrayView b)
{
    const qsizetype n = qMax(a.size(), b.size());
    unsigned int diff = a.size() == b.size() ? 0u : 1u;
    for (qsizetype i = 0; i < n; ++i) {
        const auto x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0u;
        const auto y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0u;
        diff |= x ^ y;
    }
    return diff == 0;
}

void wipe(void *data, std::size_t size)
{
    // Called through a volatile pointer, so the compiler cannot know it is
    // memset and leave the stores out.
    static void *(*const volatile zero)(void *, int, std::size_t) = std::memset;
    if (size > 0)
        zero(data, 0, size);
}

QByteArray randomBytes(int count)
{
    if (count < 0)
        throw std::runtime_error("secure random source failed");
    QList<quint32> words((count + 3) / 4);
    // The system generator reads the kernel's source and aborts rather than
    // hand out weak bytes.
    QRandomGenerator::system()->generate(words.begin(), words.end());
    return QByteArray(reinterpret_cast<const char *>(words.constData()), count);
}

std::optional<QByteArray> fromHex(QStringView hex)
{
    if (hex.size() % 2 != 0)
        return std::nullopt;
    QByteArray out;
    out.reserve(hex.size() / 2);
    auto digit = [](QChar c) -> int {
        const char16_t u = c.unicode();
        if (u >= '0' && u <= '9')
            return u - '0';
        if (u >= 'a' && u <= 'f')
            return u - 'a' + 10;
        if (u >= 'A' && u <= 'F')
            return u - 'A' + 10;
        return -1;
    };
    for (qsizetype i = 0; i < hex.size(); i += 2) {
        const int hi = digit(hex[i]);
        const int lo = digit(hex[i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out.append(static_cast<char>(hi * 16 + lo));
    }
    return out;
}

} // namespace kiv::crypto
