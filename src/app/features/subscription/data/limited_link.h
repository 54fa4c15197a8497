#pragma once
// The install-limited link "kiv://lim1/": the link service counts
// installations per device and returns the URL in a sealed envelope.
#include <QCoro/QCoroTask>

#include <QByteArray>
#include <QString>

#include <optional>

namespace kiv {

class LimitedLink
{
public:
    static bool isLimited(const QString &text);
    // The https URL the link service hands out for this device, or none for a
    // malformed id or envelope. Throws SubscriptionException when the service
    // cannot be reached, the install limit is reached or the link is invalid.
    static QCoro::Task<std::optional<QString>> open(QString text, QString deviceId);
    // Against another service address (tests; an origin without a trailing
    // slash) and envelope label.
    static QCoro::Task<std::optional<QString>> open(QString text, QString deviceId, QString service,
                                                    QByteArray label);
    // HMAC-SHA-256 keyed with the label over the UTF-8 id.
    static QByteArray envelopeKey(const QByteArray &label, const QString &id);

    // The id after the link's prefix, or none for a malformed one.
    static std::optional<QString> _id(const QString &text);
    // The https URL of the service's reply body, or none. Throws
    // SubscriptionException for a reply that names an error.
    static std::optional<QString> _fromReply(const QByteArray &reply, const QByteArray &key);
};

} // namespace kiv
