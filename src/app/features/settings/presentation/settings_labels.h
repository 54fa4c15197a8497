#pragma once
// The option tables and value texts the settings screen and its pages show.
#include "features/settings/app_settings.h"

#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace kiv {

template <typename K> using OptionTable = std::vector<std::pair<K, QString>>;

// Theme labels.
OptionTable<ThemeSetting> _themes();
// "auto", "ru", "en" with labels that are never translated.
OptionTable<QString> languageChoices();
// The settings screen's short routing labels.
QString shortRoutingLabel(RoutingMode mode);
// The routing page's labels.
OptionTable<RoutingMode> _routing();
// Preferred protocols; only "Любой" is translated.
OptionTable<QString> _protocols();
OptionTable<ProxyMode> connectionModes();
OptionTable<QString> domainStrategies();
// Secure-DNS presets: resolver address to provider name.
OptionTable<QString> _dnsPresets();
OptionTable<QString> logLevels();
OptionTable<PingMethod> latencyMethods();
OptionTable<qint64> updateIntervals();

// The label of `key` in `table`, or none.
template <typename K> std::optional<QString> labelOf(const OptionTable<K> &table, const K &key)
{
    for (const auto &[k, label] : table)
        if (k == key)
            return label;
    return std::nullopt;
}

// The provider name of a preset address, or "Свой".
QString dnsLabel(const QString &remoteDns);
// The three dotted numbers of the last version in `text`, or the whole text.
QString coreVersionNumber(const QString &text);

} // namespace kiv
