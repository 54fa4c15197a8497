#pragma once
// The controller's persistence: the settings record (its two secrets in the
// protected store), the selection, the device headers and the subscription
// list. No state of its own: both stores are process-wide.
#include "core/json.h"
#include "features/settings/app_settings.h"
#include "features/subscription/domain/subscription.h"

#include <QCoro/QCoroTask>

#include <QByteArrayView>
#include <QList>
#include <QString>

#include <optional>

namespace kiv {

class Storage
{
public:
    // Never fails: an unreadable record gives the defaults with proxy-only
    // mode. Secrets still kept in the plain record move to the protected store.
    QCoro::Task<AppSettings> loadSettings();
    // Store failures reach the caller (StorageError).
    QCoro::Task<> saveSettings(AppSettings settings);

    // Never fails: an unreadable store gives an empty list (its bytes are
    // kept until, and aside of, the next save).
    QCoro::Task<QList<Subscription>> loadSubscriptions();
    // Whether a list is stored, readable or not.
    bool subscriptionsStored() const;
    QCoro::Task<> saveSubscriptions(QList<Subscription> subscriptions);

    std::optional<QString> loadSelected();
    // None removes the key.
    void saveSelected(const std::optional<QString> &id);

    // {"ua", "hwid", "os", "ver", "model"}, each a text or null.
    void saveDeviceHeaders(const Json &headers);

    // The reader of stored subscription records. Strict (backup import):
    // throws StorageError on the first unreadable record or a text that is no
    // JSON array. Not strict (loading): skips unreadable records, and gives
    // an empty list for a text that is no JSON array (and sets `unreadable`).
    static QList<Subscription> _parse(const QString &text, bool strict, bool *unreadable = nullptr);
    // The same over the text's UTF-8 bytes.
    static QList<Subscription> _parse(QByteArrayView utf8, bool strict, bool *unreadable = nullptr);

    // Writes the protected store's "subscriptions" value.
    QCoro::Task<> _write(QString text);
};

} // namespace kiv
