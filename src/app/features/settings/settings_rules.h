#pragma once
// The rules a settings value must meet, wherever it comes from: the settings
// pages that edit it and a restored or migrated backup check the same ones.
#include "features/settings/app_settings.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace kiv::settings_rules {

struct Range
{
    qint64 low;
    qint64 high;
    bool holds(qint64 n) const { return n >= low && n <= high; }
};

inline constexpr Range kPort{1025, 65535};
inline constexpr Range kMtu{1280, 9000};
inline constexpr Range kMuxStreams{1, 128};

// The keys the pages offer for choice settings, in their order.
const QStringList &protocols();
const QStringList &domainStrategies();
const QStringList &logLevels();
const QList<qint64> &updateIntervals();

// The check address: it begins with "http", letter case as written.
bool checkAddress(const QString &text);
// A resolver the core can use: a plain address, or an address whose scheme
// is one of the core's resolver schemes ("https", "tcp", ...).
bool resolverAddress(const QString &text);
// A subscription address: http or https, with a host.
bool subscriptionAddress(const QString &text);
// The local proxy is open to the network without a login and password.
bool openToLanWithoutLogin(const AppSettings &s);

// `wanted` with every value that breaks a rule set back to its value in
// `current`; the number of values set back.
int keepWithinRules(AppSettings &wanted, const AppSettings &current);

} // namespace kiv::settings_rules
