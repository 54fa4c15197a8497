#pragma once
// The per-user key-value store of settings and small state: texts, flags,
// integers and lists of texts under text keys. Process-wide; a read sees the
// last completed write. Every write is flushed to disk atomically before it
// returns and throws StorageError when that fails.
#include <QSettings>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace kiv {

class PreferenceStore
{
public:
    // An INI file at `path`. A file that exists but cannot be parsed is moved
    // aside (kept, never overwritten) and the store starts empty.
    explicit PreferenceStore(const QString &path);

    bool contains(const QString &key) const;

    // None when the key is missing or holds a value of another kind.
    std::optional<QString> text(const QString &key) const;
    std::optional<bool> flag(const QString &key) const;
    std::optional<qint64> integer(const QString &key) const;
    std::optional<QStringList> list(const QString &key) const;

    void setText(const QString &key, const QString &value);
    void setFlag(const QString &key, bool value);
    void setInteger(const QString &key, qint64 value);
    void setList(const QString &key, const QStringList &value);
    void remove(const QString &key);

    QString path() const { return m_path; }

    // The store of this user: "preferences.ini" in the application-support folder.
    static std::shared_ptr<PreferenceStore> shared();
    // Replaces the process-wide store (tests).
    static void setShared(std::shared_ptr<PreferenceStore> store);

private:
    void put(const QString &key, const QVariant &value);
    void flush();

    QString m_path;
    std::unique_ptr<QSettings> m_settings;
};

} // namespace kiv
