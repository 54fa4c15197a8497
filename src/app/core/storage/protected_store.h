#pragma once
// The per-user protected store: text values under fixed key names, each
// encrypted with AES-256-GCM in its own file (readable by this user only);
// the key stays in the OS keychain. Process-wide.
#include "core/async.h"
#include "core/storage/key_source.h"

#include <QCoro/QCoroTask>

#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace kiv {

class ProtectedStore : public std::enable_shared_from_this<ProtectedStore>
{
public:
    ProtectedStore(QString folder, std::shared_ptr<KeySource> keys);

    // None when nothing is stored under the key. Throws StorageError when the
    // value exists but cannot be read (no key, corrupt file, another key).
    QCoro::Task<std::optional<QString>> read(QString key);
    // The same value as its UTF-8 bytes, checked as `read` checks them (a
    // leading byte-order mark left in). The file is read and decrypted on a
    // worker: a large value would otherwise hold the loop. The file is read
    // while the key is asked for; `keyed`, when given, runs on this thread
    // once the key is known, as the value begins to be decrypted.
    QCoro::Task<std::optional<QByteArray>> readUtf8(QString key, std::function<void()> keyed = {});
    // The same bytes handed to `use` on the worker that opened them, before
    // anything comes back to this thread: a large value's reading need not
    // wait for the loop in between. False when nothing is stored (`use` is
    // not called); an exception from `use` comes out here.
    QCoro::Task<bool> readUtf8Into(QString key, std::function<void()> keyed, std::function<void(QByteArray)> use);
    // Replaces the value atomically. A value already there that cannot be
    // read with the current key is first kept aside under another name.
    QCoro::Task<> write(QString key, QString value);
    // The same for a large value given as UTF-8: the check of the old file,
    // the encryption and the atomic write run on a worker. One such write of
    // a key at a time (the caller's order is the order on disk).
    QCoro::Task<> writeOnWorker(QString key, QByteArray utf8);
    QCoro::Task<> remove(QString key);
    // Whether a value is stored under the key, read or not.
    bool contains(const QString &key) const;
    // The value under the key decrypts but its content cannot be used: the
    // next write keeps the old file aside first, as for an unreadable one.
    void keepAsideOnWrite(const QString &key);

    // Starts asking for the key when a value is stored (the store must be
    // held by a shared_ptr), so the keychain answers while the window shows
    // its first frame. Returns at once; a failure is only logged, and the
    // first use asks again.
    void warmUp();

    QString folder() const { return m_folder; }
    // The file of a key (tests look at it).
    QString fileOf(const QString &key) const;

    // The store of this user: "protected" in the application-support folder,
    // the key in the OS keychain.
    static std::shared_ptr<ProtectedStore> shared();
    static void setShared(std::shared_ptr<ProtectedStore> store);

    // Writes started and not yet ended, in every store (leaving waits for them).
    static int writesInFlight();
    // Counts as a write from its making to its end, however it ends: a write
    // queued behind another is waited for as well.
    struct WriteInFlight
    {
        WriteInFlight();
        ~WriteInFlight();
        WriteInFlight(const WriteInFlight &) = delete;
        WriteInFlight &operator=(const WriteInFlight &) = delete;
    };

private:
    QCoro::Task<QByteArray> _key();
    static QCoro::Task<> _warm(std::shared_ptr<ProtectedStore> store);
    static std::optional<QByteArray> _open(const QByteArray &key, const QString &name, const QByteArray &bytes);
    // The file's value decrypted; throws StorageError when it cannot be.
    static QByteArray _plain(const QByteArray &key, const QString &name, const QString &path);
    // The same for the file's bytes, read already; decrypted in place.
    static QByteArray _plain(const QByteArray &key, const QString &name, QByteArray bytes);
    // The same, checked as UTF-8 as `read` checks it.
    static QByteArray _openUtf8(const QByteArray &key, const QString &name, QByteArray bytes);
    static void _keepAside(const QString &path);
    // Keeps an unusable old file aside, encrypts and replaces it atomically; values only.
    static void _seal(const QByteArray &key, const QString &name, const QString &path, bool keepAside,
                      const QByteArray &utf8);

    QString m_folder;
    std::shared_ptr<KeySource> m_keys;
    std::optional<QByteArray> m_key;
    std::optional<SharedCompletion<QByteArray>> m_keyFlight;
    QSet<QString> m_keepAside;
};

} // namespace kiv
