#include "core/storage/protected_store.h"

#include "core/crypto/aes_gcm.h"
#include "core/crypto/digest.h"
#include "core/crypto/openssl_library.h"
#include "core/memory_pages.h"
#include "core/startup_marks.h"
#include "core/storage/storage_error.h"
#include "core/worker.h"
#include "platform/user_dirs.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QStringDecoder>
#include <QThreadPool>
#include <QVarLengthArray>

#include <algorithm>
#include <chrono>
#include <future>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

namespace kiv {

Q_LOGGING_CATEGORY(lcProtected, "kiv.protected")

namespace {

// File layout: magic, 12-byte nonce, ciphertext with its 16-byte tag. The key
// name is the additional data, so one value's file cannot pass for another's.
const QByteArray kMagic = QByteArrayLiteral("KPS1");
constexpr int kNonceSize = 12;
constexpr qint64 kMaxFileSize = 256LL * 1024 * 1024;

// A name becomes a file name: lower-case letters, digits and '_' only, and
// nothing after them (a pattern's '$' would let a final newline through).
void checkName(const QString &key)
{
    const bool ok = !key.isEmpty() && key.size() <= 64 && std::all_of(key.begin(), key.end(), [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_';
    });
    if (!ok)
        throw StorageError("protected store: invalid key name");
}

std::shared_ptr<ProtectedStore> &sharedSlot()
{
    static std::shared_ptr<ProtectedStore> s;
    return s;
}

void makePrivateFolder(const QString &folder)
{
    if (!QDir().mkpath(folder))
        throw StorageError("protected store: folder cannot be created");
#ifndef Q_OS_WIN
    ::chmod(QFile::encodeName(folder).constData(), 0700);
#endif
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw StorageError("protected store: file cannot be opened");
    if (f.size() > kMaxFileSize)
        throw StorageError("protected store: file too large");
    // A large value's buffer is made present in one step rather than a page
    // at a time as the read fills it.
    QByteArray bytes(qsizetype(f.size()), Qt::Uninitialized);
    constexpr qsizetype kWorthIt = 256 * 1024;
    if (bytes.size() >= kWorthIt)
        prefaultPages(bytes.data(), bytes.size());
    const qint64 got = f.read(bytes.data(), bytes.size());
    if (got < 0)
        throw StorageError("protected store: file cannot be read");
    bytes.truncate(qsizetype(got));
    // Written since it was measured: the rest as it comes.
    if (!f.atEnd())
        bytes += f.readAll();
    if (f.error() != QFileDevice::NoError || bytes.size() > kMaxFileSize)
        throw StorageError("protected store: file cannot be read");
    return bytes;
}

// The check `read` makes, by the same decoder, without building the text:
// pieces cut only before a byte that starts a sequence decode as the whole does.
bool isUtf8(QByteArrayView bytes)
{
    constexpr qsizetype kPiece = 16 * 1024;
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QVarLengthArray<QChar, 1024> out(utf8.requiredSpace(kPiece + 3));
    qsizetype at = 0;
    while (at < bytes.size()) {
        qsizetype end = std::min(at + kPiece, bytes.size());
        for (int back = 0; back < 3 && end < bytes.size() && end > at + 1 && (uchar(bytes[end]) & 0xC0) == 0x80; ++back)
            --end;
        utf8.appendToBuffer(out.data(), bytes.sliced(at, end - at));
        if (utf8.hasError())
            return false;
        at = end;
    }
    return true;
}

// The key handed by the loop to the worker that waits for it: once given
// within `wait`, and not empty (as it is given when the keychain fails).
std::optional<QByteArray> keyWithin(const std::shared_future<QByteArray> &key, std::chrono::milliseconds wait)
{
    if (key.wait_for(wait) != std::future_status::ready)
        return std::nullopt;
    QByteArray given = key.get();
    if (given.isEmpty())
        return std::nullopt;
    return given;
}

// How long the worker that read a value waits for the key to open it: the
// keychain answers in a few tens of milliseconds when it answers at once.
constexpr std::chrono::milliseconds kKeyWait{200};

} // namespace

ProtectedStore::ProtectedStore(QString folder, std::shared_ptr<KeySource> keys)
    : m_folder(std::move(folder)), m_keys(std::move(keys))
{
}

QString ProtectedStore::fileOf(const QString &key) const
{
    return m_folder + QLatin1Char('/') + key + QStringLiteral(".bin");
}

bool ProtectedStore::contains(const QString &key) const
{
    checkName(key);
    return QFile::exists(fileOf(key));
}

QCoro::Task<QByteArray> ProtectedStore::_key()
{
    // A copy: QCoro moves from an lvalue handed to co_return.
    if (m_key)
        co_return QByteArray(*m_key);
    // One keychain request at a time: two first uses must not each make a key.
    if (m_keyFlight && !m_keyFlight->finished()) {
        auto flight = *m_keyFlight;
        co_return co_await flight.wait();
    }
    SharedCompletion<QByteArray> flight;
    m_keyFlight = flight;
    std::exception_ptr failure;
    QByteArray key;
    try {
        QCoro::Task<QByteArray> asking = m_keys->key();
        // Decryption follows the key: the cipher's library loads, and the
        // cipher is readied, on a worker while the keychain answers. Not
        // before the keychain's own libraries have loaded: both would wait
        // for the loader in turns.
        m_keys->afterAsking([] { QThreadPool::globalInstance()->start([] { crypto::aes256GcmWarmUp(); }); });
        key = co_await std::move(asking);
        if (key.size() != 32)
            throw StorageError("protected store: key of the wrong size");
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Not cached: the next use asks again (the keychain may be unlocked by then).
        m_keyFlight.reset();
        flight.fail(failure);
        std::rethrow_exception(failure);
    }
    startup::mark(startup::Step::KeyAnswered);
    m_key = key;
    flight.complete(key);
    co_return key;
}

void ProtectedStore::warmUp()
{
    if (m_key || m_keyFlight)
        return;
    if (QDir(m_folder).entryList({QStringLiteral("*.bin")}, QDir::Files).isEmpty())
        return;
    // Held by the task: a store replaced meanwhile stays alive until its key arrives.
    fireAndForget(_warm(shared_from_this()), "protected store key");
}

QCoro::Task<> ProtectedStore::_warm(std::shared_ptr<ProtectedStore> store)
{
    co_await store->_key();
}

std::optional<QByteArray> ProtectedStore::_open(const QByteArray &key, const QString &name, const QByteArray &bytes)
{
    if (bytes.size() < kMagic.size() + kNonceSize + 16 || !bytes.startsWith(kMagic))
        return std::nullopt;
    const QByteArrayView all(bytes);
    const auto nonce = all.sliced(kMagic.size(), kNonceSize);
    const auto sealed = all.sliced(kMagic.size() + kNonceSize);
    return crypto::aes256GcmOpen(key, nonce, name.toUtf8(), sealed);
}

QByteArray ProtectedStore::_plain(const QByteArray &key, const QString &name, const QString &path)
{
    // Opened where it was read: a list of thousands of servers is large,
    // and fresh pages are not free.
    return _plain(key, name, readAll(path));
}

QByteArray ProtectedStore::_plain(const QByteArray &key, const QString &name, QByteArray bytes)
{
    if (bytes.size() < kMagic.size() + kNonceSize + 16 || !bytes.startsWith(kMagic))
        throw StorageError("protected store: value cannot be decrypted");
    const QByteArray nonce = bytes.mid(kMagic.size(), kNonceSize);
    bytes.remove(0, kMagic.size() + kNonceSize);
    if (!crypto::aes256GcmOpenInPlace(key, nonce, name.toUtf8(), bytes))
        throw StorageError("protected store: value cannot be decrypted");
    return bytes;
}

QCoro::Task<std::optional<QString>> ProtectedStore::read(QString name)
{
    checkName(name);
    const QString path = fileOf(name);
    if (!QFile::exists(path))
        co_return std::nullopt;
    const QByteArray key = co_await _key();
    const QByteArray plain = _plain(key, name, path);
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(plain);
    if (utf8.hasError())
        throw StorageError("protected store: value is not UTF-8");
    co_return text;
}

QCoro::Task<std::optional<QByteArray>> ProtectedStore::readUtf8(QString name, std::function<void()> keyed)
{
    auto out = std::make_shared<QByteArray>();
    // Named first: g++ 12 destroys a temporary of a co_await expression twice.
    std::function<void(QByteArray)> keep = [out](QByteArray bytes) { *out = std::move(bytes); };
    const bool stored = co_await readUtf8Into(std::move(name), std::move(keyed), std::move(keep));
    if (!stored)
        co_return std::nullopt;
    co_return std::move(*out);
}

QCoro::Task<bool> ProtectedStore::readUtf8Into(QString name, std::function<void()> keyed,
                                               std::function<void(QByteArray)> use)
{
    checkName(name);
    const QString path = fileOf(name);
    if (!QFile::exists(path))
        co_return false;
    // Read while the keychain answers, and opened by the same worker once
    // the key is handed over: a waiting worker starts at once, where a new
    // one would wait for the threads the caller readies. It waits a short
    // while only; a key that comes later opens the value on another worker.
    // A future, not a task: left behind when the key fails, it ends on its own.
    struct Read
    {
        QByteArray bytes;
        bool opened = false;
        std::exception_ptr error;
    };
    std::promise<QByteArray> handover;
    QFuture<Read> file = QtConcurrent::run([path, name, use, key = handover.get_future().share()] {
        Read read;
        try {
            read.bytes = readAll(path);
            if (const std::optional<QByteArray> opening = keyWithin(key, kKeyWait)) {
                use(_openUtf8(*opening, name, std::move(read.bytes)));
                read.opened = true;
            }
        } catch (...) {
            read.error = std::current_exception();
        }
        return read;
    });
    QByteArray key;
    std::exception_ptr failure;
    try {
        key = co_await _key();
    } catch (...) {
        failure = std::current_exception();
    }
    handover.set_value(failure ? QByteArray() : key);
    if (failure)
        std::rethrow_exception(failure);
    // The value is being opened; what the caller readies meanwhile follows.
    if (keyed)
        keyed();
    co_await file;
    // Taken, not copied: the future's copy would make the decryption in
    // place copy the whole value first.
    Read read = file.takeResult();
    if (read.error)
        std::rethrow_exception(read.error);
    if (read.opened)
        co_return true;
    // Only values cross to the worker; the store itself stays on this thread.
    auto opening = onWorker([key, name, use = std::move(use), bytes = std::move(read.bytes)]() mutable {
        use(_openUtf8(key, name, std::move(bytes)));
        return true;
    });
    co_return co_await std::move(opening);
}

QByteArray ProtectedStore::_openUtf8(const QByteArray &key, const QString &name, QByteArray bytes)
{
    QByteArray plain = _plain(key, name, std::move(bytes));
    if (!isUtf8(plain))
        throw StorageError("protected store: value is not UTF-8");
    return plain;
}

void ProtectedStore::_keepAside(const QString &path)
{
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddHHmmss"));
    QString aside = path + QStringLiteral(".unreadable-") + stamp;
    for (int i = 1; QFile::exists(aside); ++i)
        aside = path + QStringLiteral(".unreadable-") + stamp + QLatin1Char('-') + QString::number(i);
    if (!QFile::copy(path, aside))
        throw StorageError("protected store: unreadable value cannot be kept aside");
    qCWarning(lcProtected, "protected store: an unusable value was kept aside before replacing it");
}

namespace {
int g_writesInFlight = 0;
} // namespace

ProtectedStore::WriteInFlight::WriteInFlight()
{
    ++g_writesInFlight;
}

ProtectedStore::WriteInFlight::~WriteInFlight()
{
    --g_writesInFlight;
}

int ProtectedStore::writesInFlight()
{
    return g_writesInFlight;
}

void ProtectedStore::_seal(const QByteArray &key, const QString &name, const QString &path, bool keepAside,
                           const QByteArray &utf8)
{
    if (QFile::exists(path)) {
        bool readable = false;
        try {
            readable = _open(key, name, readAll(path)).has_value();
        } catch (const StorageError &) {
            readable = false;
        }
        if (!readable || keepAside)
            _keepAside(path);
    }

    const QByteArray nonce = crypto::randomBytes(kNonceSize);
    const QByteArray sealed = crypto::aes256GcmSeal(key, nonce, name.toUtf8(), utf8);

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw StorageError("protected store: file cannot be created");
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (file.write(kMagic) != kMagic.size() || file.write(nonce) != nonce.size() || file.write(sealed) != sealed.size())
        throw StorageError("protected store: file cannot be written");
    if (!file.commit())
        throw StorageError("protected store: file cannot be saved");
}

QCoro::Task<> ProtectedStore::write(QString name, QString value)
{
    const WriteInFlight inFlight;
    checkName(name);
    const QByteArray key = co_await _key();
    makePrivateFolder(m_folder);
    _seal(key, name, fileOf(name), m_keepAside.contains(name), value.toUtf8());
    m_keepAside.remove(name);
}

QCoro::Task<> ProtectedStore::writeOnWorker(QString name, QByteArray utf8)
{
    const WriteInFlight inFlight;
    checkName(name);
    // Kept alive across the wait when shared.
    const auto keep = weak_from_this().lock();
    const QByteArray key = co_await _key();
    makePrivateFolder(m_folder);
    // Only values cross to the worker; the store itself stays on this thread.
    auto sealing =
        onWorker([key, name, path = fileOf(name), keepAside = m_keepAside.contains(name), utf8 = std::move(utf8)] {
            _seal(key, name, path, keepAside, utf8);
            return true;
        });
    co_await std::move(sealing);
    m_keepAside.remove(name);
}

void ProtectedStore::keepAsideOnWrite(const QString &name)
{
    checkName(name);
    m_keepAside.insert(name);
}

QCoro::Task<> ProtectedStore::remove(QString name)
{
    checkName(name);
    const QString path = fileOf(name);
    if (QFile::exists(path) && !QFile::remove(path))
        throw StorageError("protected store: file cannot be removed");
    co_return;
}

std::shared_ptr<ProtectedStore> ProtectedStore::shared()
{
    auto &s = sharedSlot();
    if (!s)
        s = std::make_shared<ProtectedStore>(platform::appSupportDir() + QStringLiteral("/protected"),
                                             std::make_shared<KeychainKeySource>());
    return s;
}

void ProtectedStore::setShared(std::shared_ptr<ProtectedStore> store)
{
    sharedSlot() = std::move(store);
}

} // namespace kiv
