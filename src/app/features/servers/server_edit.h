#pragma once
// The server editor's working copy: a deep copy of one outbound and the raw
// name, with the views the editor's lines read and write. Every read is
// guarded: a value of another JSON type where an object (or a list) belongs
// counts as absent, and the first write there replaces it.
#include "core/json.h"
#include "features/subscription/domain/server.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

namespace kiv {

using OptionTable = std::vector<std::pair<QString, QString>>;

// A text line's value: up to 26 characters whole, else 25 and "…"; never cut
// inside a character. Empty shows the hint, else "Не задано".
QString shownText(const QString &text, const std::optional<QString> &hint = std::nullopt);

// What a secret line shows: the mask when set, else "Не задано".
QString shownSecret(const QString &text);
inline const QString kSecretMask = QStringLiteral("••••••••");

// The outbound with its credentials masked, for the preview.
Json maskedOutbound(const Json &outbound);

// Two spaces per level; bad text is replaced, never thrown on.
QString jsonText(const Json &value);

// A port answer: a whole number 2..65535, else none.
std::optional<int> portAnswer(const QString &text);

class ServerEdit
{
public:
    explicit ServerEdit(const Server &server);

    Json outbound;
    QString name;
    bool dirty = false;

    // Reading views. A missing object is created empty, as reading it does;
    // one of another type is left alone and read as absent (none).
    const Json *stream();
    QString network();
    QString netKey();
    const Json *net();
    QString security();
    // Only read while the security is not "none".
    const Json *tls();
    // The first "vnext" (else "servers") entry, when it is an object.
    const Json *peer();
    const Json *user();

    // Writing views: made objects first.
    Json &streamW();
    Json &netW();
    Json &tlsW();
    Json *peerW();
    Json *userW();

    static QString textAt(const Json *object, const char *key);
    static bool has(const Json *object, const char *key);

    // The ALPN entries joined with ",", empty when absent or not a list.
    QString alpn();
    // Empty removes the key; else the trimmed parts, as a list.
    void setAlpn(const QString &answer);
    void setPort(const QString &answer);

    static const OptionTable &flows();
    static const OptionTable &networks();
    static const OptionTable &securities();
    static const OptionTable &prints();
    static OptionTable headerTypes();
    static OptionTable xhttpModes();

private:
    std::optional<const char *> peerList();
};

} // namespace kiv
