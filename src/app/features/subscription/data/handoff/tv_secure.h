#pragma once
// The device hand-off protocol: one-time codes, SPAKE2 over P-256 (RFC 9382's
// M and N), the key schedule, the AES-256-GCM box and the relay mailbox. All
// operations are static; the random source, the curve and the relay client
// are made on first use and kept.
//
// Failures: format failures are TvFormatError (a fixed word), statuses outside
// 200..299 TvStatusError, transport failures net::TransportError.
#include "core/json.h"
#include "features/subscription/data/handoff/tv_labels.h"
#include "features/subscription/data/handoff/tv_offer.h"
#include "features/subscription/data/handoff/tv_scalar.h"

#include <QCoro/QCoroTask>

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace kiv {

// A parsed hand-off link.
struct TvLink
{
    QString h;
    std::optional<QString> lan; // the receiver's local base address
    QString secret;
};

// What the key schedule yields.
struct TvKeys
{
    QByteArray kcB;     // the sender's confirmation key (16 bytes)
    QByteArray dataKey; // the AES-256 key of the box (32 bytes)
    QByteArray tt;      // the transcript
};

class TvSecure
{
public:
    // The 30 characters of every code: no I, L, O, U, 0, 1.
    static const QString &alphabet();

    // The labels of this build's service settings; the defaults while they
    // hold none (or not all of them).
    static TvLabels labels();
    // The mailbox address: "/api/tv2" on the service settings' relay site,
    // empty when there is none (the relay operations then fail as unreachable).
    static QString relayUrl();

    // Codes and links.
    static QString chars(int count);
    static QString longSecret();
    static TvOffer offer();
    static std::optional<TvLink> parseLink(const QString &text);
    static bool validManual(const QString &text);
    // The only local address a link may carry: "http://" IPv4 ":" port "/"
    // 16 hexadecimal digits.
    static bool validLan(const QString &lan);

    // Relay mailbox, receiver side.
    static QCoro::Task<std::optional<QString>> publish(TvOffer offer);
    static QCoro::Task<std::optional<Json>> take(QString h, QString k);
    static void close(QString h, QString k);

    // Sender side: through the relay, and straight to a receiver's local
    // endpoint (mode "q" only).
    static QCoro::Task<> send(QString h, QString mode, QString password, Json payload);
    static QCoro::Task<> sendLan(QString lan, QString h, QString secret, Json payload);
    static Json reply(const QString &h, const QString &mode, const QString &password, const Json &payload,
                      const QString &share);

    // Receiver side: the payload of a reply for the offer, or none. Never throws.
    static std::optional<Json> open(const TvOffer &offer, const Json &reply);

    // Building blocks.
    static TvScalar passwordScalar(const QString &h, const QString &mode, const QString &password);
    static TvScalar passwordScalar(const QString &h, const QString &mode, const QString &password,
                                   const TvLabels &labels);
    // 48 HKDF bytes to a password scalar: reduced modulo n, 0 becomes 1.
    static TvScalar _passwordFrom(const QByteArray &okm);
    static QByteArray hkdf(const QByteArray &ikm, const QByteArray &salt, const QByteArray &info, int length);
    static QByteArray hmac(const QByteArray &key, const QByteArray &data);
    static TvScalar _secretScalar();
    // Each item as its 8-byte little-endian length followed by its bytes.
    static QByteArray _transcript(const QList<QByteArray> &items);
    // RFC 9382's schedule from a transcript: Ke ‖ Ka = SHA-256(TT), then
    // KcA ‖ KcB = HKDF(Ka, no salt, "ConfirmationKeys", 32).
    struct Confirmation
    {
        QByteArray ke, ka, kcA, kcB;
    };
    static Confirmation _confirmation(const QByteArray &tt);
    static TvKeys _keys(const TvLabels &labels, const QByteArray &receiverShare, const QByteArray &senderShare,
                        const QByteArray &k, const TvScalar &w);
    // AES-256-GCM with a 16-byte tag after the ciphertext; none on any failure
    // (a tag mismatch among them).
    static std::optional<QByteArray> _gcm(bool encrypt, const QByteArray &key, const QByteArray &nonce,
                                          const QByteArray &aad, const QByteArray &data);
    static bool _same(const QByteArray &a, const QByteArray &b);
    // A Base64 share to its 65 bytes; TvFormatError "base64" or "point".
    static QByteArray _dec(const QString &share);
    static QByteArray _bytes(int count);
    static QByteArray _hex(const QString &hex);
};

} // namespace kiv
