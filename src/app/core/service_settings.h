#pragma once
// The values a provider sets for its build: sites, keys and labels shared with
// the service. They come from a file in the install's data folder; none of
// them is written into the program and none is ever logged. A value that is
// missing or malformed stays empty, and the features that need it stay quiet.
#include "core/json.h"

#include <QString>

namespace kiv {

struct ServiceSettings
{
    // HTTPS origins without a trailing slash, e.g. the form "https://host[:port]".
    QString serviceSite;      // remote configuration, statistics, legal pages
    QString subscriptionSite; // fallback address of the remote configuration
    QString relaySite;        // device hand-off relay; the service site when not given
    QString linkService;      // install-limited links
    // A messenger channel link ("https" or "tg").
    QString communityChannel;

    // P-256 point, uncompressed: 130 hexadecimal digits. Trust anchor of the
    // remote configuration and with it of update offers.
    QString remoteConfigKey;
    // 64 hexadecimal digits.
    QString cryptLinkKey;
    // 10 ASCII characters.
    QString envelopeLabel;

    // Device hand-off labels (printable ASCII, exact lengths).
    QString handoffIdentityA;   // 6: names the receiver
    QString handoffIdentityB;   // 9: names the sender
    QString handoffPasswordSalt; // 9: salt of the password scalars
    QString handoffDataKeySalt; // 12: salt of the data key
    QString handoffDataKeyInfo; // 11: info of the data key
    QString handoffAadPrefix;   // 8: prefix of the additional authenticated data

    // Base address of the newest release's downloads, to which an installer's
    // file name is appended: https, ending in "/".
    QString releaseDownloads;

    // True when every hand-off label is present.
    bool hasHandoffLabels() const;

    // `path` (beginning with "/") on a site, or empty when the site is not set.
    static QString urlOn(const QString &site, const QString &path);

    // Reads an object of text members named like the fields; unknown members are
    // ignored, a malformed value leaves its field empty. Never throws.
    static ServiceSettings fromJson(const Json &object);
    // A missing, oversized or unreadable file gives empty settings.
    static ServiceSettings fromFile(const QString &path);

    // "service.json" in the "data" folder beside the executable.
    static QString installFilePath();

    // The settings in force, read once on first use: from the install's file,
    // or in a test build from the file named by KIV_SERVICE_SETTINGS when set.
    static const ServiceSettings &current();
    // Replaces the settings in force (start-up and tests).
    static void setCurrent(ServiceSettings settings);

    bool operator==(const ServiceSettings &) const = default;
};

} // namespace kiv
