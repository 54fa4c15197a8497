#pragma once
// The signature of the remote configuration: an ECDSA P-256 / SHA-256
// signature over the document as received, with its "sig" value emptied.
#include <QByteArray>
#include <QString>

#include <optional>

namespace kiv {

class ConfigSignature
{
public:
    // Against the public key of the service settings; false without one.
    static bool valid(const QString &text);
    // Against `publicKeyHex`: an uncompressed P-256 point as 130 hex digits.
    static bool valid(const QString &text, const QString &publicKeyHex);

    // r and s of a DER signature, each as unsigned big-endian bytes; none
    // for a wrong tag or a length that runs past the end.
    struct Pair
    {
        QByteArray r;
        QByteArray s;
    };
    static std::optional<Pair> readDer(const QByteArray &der);

    // The signed message: `text` with the first "sig" member written as
    // "sig": "" (UTF-8), and the base64 of the signature; none without one.
    struct Parts
    {
        QByteArray message;
        QString signature;
    };
    static std::optional<Parts> split(const QString &text);
};

} // namespace kiv
