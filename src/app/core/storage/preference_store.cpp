/*
 * Keeps per-user preferences in an owner-only INI file through QSettings. Keys are
 * percent-encoded, and each typed getter accepts only the value kinds it can read back, also
 * parsing text for flags and integers. Lists are stored as JSON array text. Each setter or removal
 * syncs at once and throws when the sync fails. One process-wide instance is created lazily unless
 * a test installs its own.
 */
#include "core/storage/preference_store.h"

#include "core/json.h"
#include "core/storage/storage_error.h"
#include "platform/user_dirs.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QUrl>

namespace kiv {

Q_LOGGING_CATEGORY(lcPrefs, "kiv.prefs")

namespace {

// QSettings reads "/" as a group separator and "\" specially; keys (some
// carry ids from outside) are stored percent-encoded so every key is flat.
QString encodeKey(const QString &key)
{
    // For example, "renew_hidden_a/b" becomes "renew_hidden_a%2Fb"; letters, digits, '-', '.', '_'
    // and '~' stay as they are.
    return QString::fromLatin1(QUrl::toPercentEncoding(key, "_-."));
}

std::shared_ptr<PreferenceStore> &sharedSlot()
{
    static std::shared_ptr<PreferenceStore> s;
    return s;
}

QString asideName(const QString &path)
{
    // The stamp is UTC to the second; names clashing within the same second get -1, -2 and so on
    // until one is free.
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddHHmmss"));
    QString candidate = path + QStringLiteral(".unreadable-") + stamp;
    for (int i = 1; QFile::exists(candidate); ++i)
        candidate = path + QStringLiteral(".unreadable-") + stamp + QLatin1Char('-') + QString::number(i);
    return candidate;
}

// The file holds this user's state (provider ids, device headers): owner-only
// in an owner-only folder. Every save replaces the file and keeps its mode,
// so the mode is set on the file that is there (or an empty new one).
void makeOwnerOnly(const QString &path)
{
    const QString folder = QFileInfo(path).absolutePath();
    QDir().mkpath(folder);
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    constexpr QFileDevice::Permissions ownerFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    if (QFile::exists(path)) {
        QFile::setPermissions(path, ownerFile);
        return;
    }
    QFile file(path);
    // The file is created empty with owner-only mode, so later saves, which keep the mode, keep it
    // owner-only.
    if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly, ownerFile))
        file.close();
}

} // namespace

PreferenceStore::PreferenceStore(const QString &path)
    : m_path(path)
{
    makeOwnerOnly(path);
    m_settings = std::make_unique<QSettings>(path, QSettings::IniFormat);
    if (m_settings->status() == QSettings::FormatError) {
        m_settings.reset();
        // Renamed, not deleted, so the old contents stay on disk; if even that fails, the store
        // refuses to start rather than overwrite them.
        if (!QFile::rename(path, asideName(path)))
            throw StorageError("preferences: unreadable file cannot be moved aside");
        qCWarning(lcPrefs, "preferences: unreadable file moved aside");
        // The rename freed the path, so a new empty owner-only file is made for the fresh store.
        makeOwnerOnly(path);
        m_settings = std::make_unique<QSettings>(path, QSettings::IniFormat);
    }
}

bool PreferenceStore::contains(const QString &key) const
{
    return m_settings->contains(encodeKey(key));
}

std::optional<QString> PreferenceStore::text(const QString &key) const
{
    const QVariant v = m_settings->value(encodeKey(key));
    // Only a QString value is returned; values of other types give none rather than a conversion.
    if (!v.isValid() || v.metaType().id() != QMetaType::QString)
        return std::nullopt;
    return v.toString();
}

std::optional<bool> PreferenceStore::flag(const QString &key) const
{
    const QVariant v = m_settings->value(encodeKey(key));
    // A value set in this process may still be a bool, while one read from the file is text,
    // handled next.
    if (v.metaType().id() == QMetaType::Bool)
        return v.toBool();
    if (v.metaType().id() == QMetaType::QString) {
        // The INI form keeps flags as the words true/false.
        const QString s = v.toString();
        if (s == QLatin1String("true"))
            return true;
        if (s == QLatin1String("false"))
            return false;
    }
    return std::nullopt;
}

std::optional<qint64> PreferenceStore::integer(const QString &key) const
{
    const QVariant v = m_settings->value(encodeKey(key));
    switch (v.metaType().id()) {
    // Numbers set in this process keep their type, while numbers read from the file are text: "42"
    // gives 42, "4x" gives none.
    case QMetaType::Int:
    case QMetaType::LongLong:
        return v.toLongLong();
    case QMetaType::QString: {
        bool ok = false;
        const qint64 n = v.toString().toLongLong(&ok);
        if (ok)
            return n;
        return std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

std::optional<QStringList> PreferenceStore::list(const QString &key) const
{
    // Lists are kept as a JSON array of texts: the INI form cannot tell a
    // one-element list from a text.
    const auto t = text(key);
    if (!t)
        return std::nullopt;
    const Json j = parseJson(t->toStdString());
    if (!j.is_array())
        return std::nullopt;
    QStringList out;
    for (const auto &e : j) {
        // Any non-string element rejects the whole list: ["a",1] gives none rather than ["a"].
        if (!e.is_string())
            return std::nullopt;
        out << QString::fromStdString(e.get<std::string>());
    }
    return out;
}

void PreferenceStore::setText(const QString &key, const QString &value)
{
    put(key, value);
}

void PreferenceStore::setFlag(const QString &key, bool value)
{
    put(key, value);
}

void PreferenceStore::setInteger(const QString &key, qint64 value)
{
    put(key, QVariant::fromValue(value));
}

void PreferenceStore::setList(const QString &key, const QStringList &value)
{
    Json a = Json::array();
    for (const auto &s : value)
        a.push_back(s.toStdString());
    // Compact form, e.g. ["a","b"]; replace turns invalid UTF-8 into U+FFFD instead of letting
    // dump throw.
    put(key, QString::fromStdString(a.dump(-1, ' ', false, Json::error_handler_t::replace)));
}

void PreferenceStore::remove(const QString &key)
{
    m_settings->remove(encodeKey(key));
    flush();
}

void PreferenceStore::put(const QString &key, const QVariant &value)
{
    m_settings->setValue(encodeKey(key), value);
    flush();
}

void PreferenceStore::flush()
{
    m_settings->sync();
    // Any status other than NoError after sync becomes a StorageError, so a caller knows the
    // change may not be on disk.
    if (m_settings->status() != QSettings::NoError)
        throw StorageError("preferences: the file cannot be written");
}

std::shared_ptr<PreferenceStore> PreferenceStore::shared()
{
    auto &s = sharedSlot();
    if (!s)
        s = std::make_shared<PreferenceStore>(platform::appSupportDir() + QStringLiteral("/preferences.ini"));
    return s;
}

void PreferenceStore::setShared(std::shared_ptr<PreferenceStore> store)
{
    // Setting a null store makes the next shared() call build the default store again.
    sharedSlot() = std::move(store);
}

} // namespace kiv
