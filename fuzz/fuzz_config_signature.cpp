// The signature reader: any text is checked without a throw; DER and the
// signed-message split never read past their input; a document signed with
// the key below stays valid, and with any one byte outside its "sig" member
// changed it is refused.
#include "features/remote/config_signature.h"
#include "fuzz_check.h"

namespace {

const QString kPublicKey = QStringLiteral("0461b0e94f6d17420da0690fd258aa286744e4ab08895a05ee69f0468817fcf2a34bed5647c8"
                                          "10d15373d26a9f2bd704e7da947d1895d5324b0b068ba4ebdbec09");
const QByteArray kSigned = QByteArrayLiteral(
    "{\"platforms\": {\"windows\": {\"version\": \"2.9.0\", \"url\": \"https://dl.example/kiv.exe\"}}, \"pushes\": [], "
    "\"sig\": \"MEUCIBiQTKdnL3Y9ny8c4/vVDpIT0D8TVHrdrAYN4YIcpgmqAiEA0GbEQae2/ad/JYLplDagtx9owXeps8h8IEEWNJy1ewI=\"}");

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes = kiv::fuzz::bytesOf(data, size);
    const QString text = kiv::fuzz::textOf(data, size);
    (void)kiv::ConfigSignature::valid(text, kPublicKey);
    if (const auto parts = kiv::ConfigSignature::split(text))
        kiv::fuzz::check(parts->message.size() <= text.toUtf8().size(), "a message longer than its text");
    if (const auto pair = kiv::ConfigSignature::readDer(bytes))
        kiv::fuzz::check(pair->r.size() + pair->s.size() <= bytes.size(), "r and s longer than the DER");

    static const bool signedValid = kiv::ConfigSignature::valid(QString::fromUtf8(kSigned), kPublicKey);
    kiv::fuzz::check(signedValid, "the signed document is not valid");
    if (bytes.size() < 3)
        return 0;
    // The "sig" member itself may be written in other forms of the same value.
    const qsizetype sigStart = kSigned.indexOf("\"sig\"");
    const qsizetype sigEnd = kSigned.indexOf('"', kSigned.indexOf("\"sig\": \"") + 8);
    QByteArray changed = kSigned;
    const qsizetype at =
        (static_cast<unsigned char>(bytes[0]) << 8 | static_cast<unsigned char>(bytes[1])) % changed.size();
    if (at >= sigStart && at <= sigEnd)
        return 0;
    changed[at] = static_cast<char>(bytes[2] == changed[at] ? bytes[2] ^ 1 : bytes[2]);
    kiv::fuzz::check(!kiv::ConfigSignature::valid(QString::fromUtf8(changed), kPublicKey),
                     "a changed document was accepted");
    return 0;
}
