/*
 * Reads service addresses, keys and labels from a JSON file beside the program, keeping each known
 * key only when its check passes. fields() pairs each key with the member it fills and a check
 * that may also normalize the value; fromJson applies them, fromFile adds the size cap and read
 * failures, and load picks the file. The result lives in one function-local static, made on the
 * first current() or setCurrent() and replaced wholesale by setCurrent().
 */
#include "core/service_settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QUrl>

#include <functional>
#include <optional>

namespace kiv {

Q_LOGGING_CATEGORY(lcService, "kiv.service")

namespace {

// Files over 64 KiB are refused before parsing.
constexpr qint64 kMaxFileSize = 64 * 1024;

bool isHex(const QString &s, qsizetype length)
{
    // Exact length, digits of either case; the hex() check lowers them afterwards.
    if (s.size() != length)
        return false;
    for (QChar c : s) {
        const char16_t u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F')))
            return false;
    }
    return true;
}

bool isLabel(const QString &s, qsizetype length)
{
    if (s.size() != length)
        return false;
    for (QChar c : s)
        if (c.unicode() < 0x21 || c.unicode() > 0x7e)
            return false;
    return true;
}

// An https origin: scheme, host and optional port, nothing else.
std::optional<QString> origin(const QString &s)
{
    QString t = s.trimmed();
    while (t.endsWith(QLatin1Char('/')))
        t.chop(1);
    const QUrl url(t, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty() || !url.userInfo().isEmpty()
        || !url.path().isEmpty() || url.hasQuery() || url.hasFragment())
        return std::nullopt;
    return url.toString(QUrl::FullyEncoded);
}

std::optional<QString> channelLink(const QString &s)
{
    const QUrl url(s.trimmed(), QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    // An https link may carry a path and query; a tg link needs only to be valid.
    if (url.scheme() == QLatin1String("https") && !url.host().isEmpty() && url.userInfo().isEmpty())
        return url.toString(QUrl::FullyEncoded);
    if (url.scheme() == QLatin1String("tg"))
        return url.toString(QUrl::FullyEncoded);
    return std::nullopt;
}

// An https folder address: ends in "/", no query, fragment or user.
std::optional<QString> downloadBase(const QString &s)
{
    const QUrl url(s.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty() || !url.userInfo().isEmpty()
        || !url.path().endsWith(QLatin1Char('/')) || url.hasQuery() || url.hasFragment())
        return std::nullopt;
    return url.toString(QUrl::FullyEncoded);
}

struct Field
{
    const char *key;
    // The ServiceSettings member the checked value is stored into.
    QString ServiceSettings::*member;
    // Gives the value to store, possibly normalized, or none to reject it.
    std::function<std::optional<QString>(const QString &)> check;
};

std::function<std::optional<QString>(const QString &)> hex(qsizetype n)
{
    return [n](const QString &s) -> std::optional<QString> {
        if (!isHex(s, n))
            return std::nullopt;
        // Stored lowercased, so upper- and lowercase digits in the file give the same text.
        return s.toLower();
    };
}

std::function<std::optional<QString>(const QString &)> label(qsizetype n)
{
    return [n](const QString &s) -> std::optional<QString> {
        if (!isLabel(s, n))
            return std::nullopt;
        return s;
    };
}

const std::vector<Field> &fields()
{
    static const std::vector<Field> f{
        {"serviceSite", &ServiceSettings::serviceSite, origin},
        {"subscriptionSite", &ServiceSettings::subscriptionSite, origin},
        {"relaySite", &ServiceSettings::relaySite, origin},
        {"linkService", &ServiceSettings::linkService, origin},
        {"communityChannel", &ServiceSettings::communityChannel, channelLink},
        {"remoteConfigKey", &ServiceSettings::remoteConfigKey, hex(130)},
        {"cryptLinkKey", &ServiceSettings::cryptLinkKey, hex(64)},
        {"envelopeLabel", &ServiceSettings::envelopeLabel, label(10)},
        {"handoffIdentityA", &ServiceSettings::handoffIdentityA, label(6)},
        {"handoffIdentityB", &ServiceSettings::handoffIdentityB, label(9)},
        {"handoffPasswordSalt", &ServiceSettings::handoffPasswordSalt, label(9)},
        {"handoffDataKeySalt", &ServiceSettings::handoffDataKeySalt, label(12)},
        {"handoffDataKeyInfo", &ServiceSettings::handoffDataKeyInfo, label(11)},
        {"handoffAadPrefix", &ServiceSettings::handoffAadPrefix, label(8)},
        {"releaseDownloads", &ServiceSettings::releaseDownloads, downloadBase},
    };
    return f;
}

ServiceSettings load()
{
#ifdef KIV_TEST_BUILD
    // In test builds a non-empty KIV_SERVICE_SETTINGS names the file instead.
    const QByteArray override = qgetenv("KIV_SERVICE_SETTINGS");
    if (!override.isEmpty())
        return ServiceSettings::fromFile(QFile::decodeName(override));
#endif
    return ServiceSettings::fromFile(ServiceSettings::installFilePath());
}

ServiceSettings &slot()
{
    // Loaded on the first call only; the language runs this initialization once, even across
    // threads.
    static ServiceSettings s = load();
    return s;
}

} // namespace

bool ServiceSettings::hasHandoffLabels() const
{
    return !handoffIdentityA.isEmpty() && !handoffIdentityB.isEmpty() && !handoffPasswordSalt.isEmpty()
           && !handoffDataKeySalt.isEmpty() && !handoffDataKeyInfo.isEmpty() && !handoffAadPrefix.isEmpty();
}

QString ServiceSettings::urlOn(const QString &site, const QString &path)
{
    return site.isEmpty() ? QString() : site + path;
}

ServiceSettings ServiceSettings::fromJson(const Json &object)
{
    ServiceSettings s;
    // Anything but an object leaves every field empty.
    if (!object.is_object())
        return s;
    for (const Field &f : fields()) {
        const auto it = object.find(f.key);
        // Missing and null keys are skipped without a warning.
        if (it == object.end() || it->is_null())
            continue;
        std::optional<QString> value;
        // A non-string value leaves value empty and so takes the warning branch.
        if (it->is_string())
            value = f.check(QString::fromStdString(it->get<std::string>()));
        if (value)
            s.*(f.member) = *value;
        else
            // Only the name: the value may be a key.
            qCWarning(lcService, "service settings: ignoring malformed \"%s\"", f.key);
    }
    // Applied after all fields, so relaySite takes serviceSite only when its own key was absent,
    // null or rejected.
    if (s.relaySite.isEmpty())
        s.relaySite = s.serviceSite;
    return s;
}

ServiceSettings ServiceSettings::fromFile(const QString &path)
{
    // No path or no file is a quiet default; only a file that exists but cannot be used is logged.
    if (path.isEmpty())
        return {};
    QFile file(path);
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxFileSize) {
        qCWarning(lcService, "service settings: file cannot be read");
        return {};
    }
    const Json j = parseJson(file.read(kMaxFileSize + 1).toStdString());
    if (!j.is_object()) {
        qCWarning(lcService, "service settings: file is not a JSON object");
        return {};
    }
    return fromJson(j);
}

QString ServiceSettings::installFilePath()
{
    // Without an application object there is no folder, so a first current() made then keeps empty
    // settings until setCurrent().
    const QString dir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
    if (dir.isEmpty())
        return {};
    return QDir(dir).filePath(QStringLiteral("data/service.json"));
}

const ServiceSettings &ServiceSettings::current()
{
    return slot();
}

void ServiceSettings::setCurrent(ServiceSettings settings)
{
    // Replaces the object current() refers to, so references taken earlier see the new values.
    slot() = std::move(settings);
}

} // namespace kiv
