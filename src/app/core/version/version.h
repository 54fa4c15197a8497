#pragma once
// The program's version and the default user agent of subscription downloads.
#include <QString>

namespace kiv {

// The full version text of this build, e.g. "2.8.5+54".
inline constexpr const char *kVersionText = KIV_VERSION_TEXT;
QString versionText();

// Twelve decimal digits derived from the hardware id (also from an empty one).
QString installNumber(const QString &hwid);

// "kiv/<version>/Windows/<install number>".
QString userAgentFor(const QString &version, const QString &hwid);

} // namespace kiv
