// Encrypted links: any text opens to nothing or to an https address, never
// a throw; a link sealed here opens to its address, and with any one byte of
// its payload changed it opens to nothing.
#include "core/crypto/digest.h"
#include "features/subscription/data/program_links.h"
#include "fuzz_check.h"

namespace {

const QByteArray kKey = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");

QString sealLink(const QByteArray &nonce, const QByteArray &plain)
{
    QByteArray data(plain.size(), Qt::Uninitialized);
    QByteArray block;
    for (qsizetype i = 0; i < plain.size(); ++i) {
        if (i % 32 == 0)
            block = kiv::crypto::hmacSha256(kKey, nonce + QByteArray(1, static_cast<char>(i / 32)));
        data[i] = static_cast<char>(plain[i] ^ block[i % 32]);
    }
    const QByteArray tag = kiv::crypto::hmacSha256(kKey, QByteArrayLiteral("tag") + nonce + data).left(16);
    return QStringLiteral("kiv://crypt1/") + QString::fromLatin1((nonce + data + tag).toBase64());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes = kiv::fuzz::bytesOf(data, size);
    const QString text = kiv::fuzz::textOf(data, size);
    (void)kiv::CryptLink::isCrypt(text);
    if (const auto url = kiv::CryptLink::open(text, kKey))
        kiv::fuzz::check(url->startsWith(QLatin1String("https://")), "opened to a non-https address");

    // The input as the address inside a link of our own making.
    if (bytes.size() < 3 || bytes.size() > 2000)
        return 0;
    const QByteArray nonce = kiv::crypto::sha256(bytes).left(16);
    const QByteArray plain = QByteArrayLiteral("https://") + bytes.mid(2);
    const QString link = sealLink(nonce, plain);
    const auto opened = kiv::CryptLink::open(link, kKey);
    const auto expected = QString::fromUtf8(plain);
    if (expected.toUtf8() == plain)
        kiv::fuzz::check(opened && *opened == expected, "a sealed link did not open to its address");
    else
        kiv::fuzz::check(!opened, "an address that is no UTF-8 was accepted");

    QByteArray payload = QByteArray::fromBase64(link.mid(13).toLatin1());
    const qsizetype at =
        (static_cast<unsigned char>(bytes[0]) << 8 | static_cast<unsigned char>(bytes[1])) % payload.size();
    payload[at] = static_cast<char>(payload[at] ^ (bytes[1] | 1));
    const QString changed = QStringLiteral("kiv://crypt1/") + QString::fromLatin1(payload.toBase64());
    kiv::fuzz::check(!kiv::CryptLink::open(changed, kKey), "a changed link was opened");
    return 0;
}
