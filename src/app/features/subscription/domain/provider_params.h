#pragma once
// The parameters a provider sends with a subscription (response headers and
// body comment lines): one map from recognised lower-case keys to text.
#include "core/json.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

namespace kiv {

struct PerAppRule
{
    QStringList apps;
    // "only", "except" or "off".
    QString mode;

    bool operator==(const PerAppRule &) const = default;
};

class ProviderParams
{
public:
    // Insertion-ordered key-value pairs; a key appears at most once.
    using Map = std::vector<std::pair<QString, QString>>;

    ProviderParams() = default;
    explicit ProviderParams(Map values);

    Map values;

    // The recognised keys in the order the download reads them from headers.
    static const QStringList &recognisedKeys();
    static bool isRecognised(const QString &key);

    // The stored value itself, or none when absent.
    std::optional<QString> raw(const QString &key) const;
    // Sets or replaces a value, keeping the key's first position.
    void set(const QString &key, const QString &value);
    bool isEmpty() const { return values.empty(); }

    // The value; none when absent or empty. "base64:" values are decoded
    // strictly (either alphabet, padding optional); none when that fails.
    std::optional<QString> text(const QString &key) const;
    // True for "1"/"true" in any case, false for any other value, none when
    // absent or empty. Callers treat none and false differently.
    std::optional<bool> flag(const QString &key) const;
    // `text` split at runs of commas and white space, empty pieces dropped.
    QStringList _list(const QString &key) const;
    // The per-application rule for a platform ("windows", "android", ...).
    std::optional<PerAppRule> perApp(const QString &platform) const;
    // The provider palette as a JSON object; none for "resetcolors" or non-objects.
    std::optional<Json> colorProfile() const;
    // "change-user-agent" when shorter than 200 characters and free of line
    // breaks and other control characters (no header can be injected).
    std::optional<QString> userAgent() const;

    // Parameter lines of a subscription body ("#key: value"); recognised keys only.
    static Map fromBody(const QString &body);

    // The stored "params" object.
    Json toJson() const;
    // Each key and value in its text form; none when `json` is not an object.
    static std::optional<ProviderParams> fromJson(const Json &json);

    bool operator==(const ProviderParams &) const = default;
};

} // namespace kiv
