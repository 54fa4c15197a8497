/*
 * Provides the protected store's 32-byte key in two ways. One comes from the OS keychain, where a
 * random key is made and saved on first use. The other is held in memory, where a lock switch
 * makes requests fail and a counter records each request.
 */
#include "core/storage/key_source.h"

#include "core/crypto/digest.h"
#include "core/storage/keychain_thread.h"
#include "core/storage/storage_error.h"

#include <QCoro/QCoroFuture>

namespace kiv {

KeychainKeySource::KeychainKeySource(QString service, QString entry)
    : m_service(std::move(service)), m_entry(std::move(entry))
{
}

QCoro::Task<QByteArray> KeychainKeySource::key()
{
    // Members are copied to locals before the first suspension, so the awaited requests work on
    // values of their own.
    const QString service = m_service;
    const QString entry = m_entry;
    const keychain::Answer read = co_await keychain::read(service, entry);
    if (read.ok) {
        if (read.data.size() != 32)
            throw KeychainError("protected store: the keychain holds a key of the wrong size");
        co_return read.data;
    }
    if (!read.notFound)
        throw KeychainError("protected store: the keychain cannot be read: " + read.error.toStdString());

    // Only a missing entry reaches this point: a new random key is stored, and it is returned only
    // once the write has succeeded.
    const QByteArray fresh = crypto::randomBytes(32);
    const keychain::Answer written = co_await keychain::write(service, entry, fresh);
    if (!written.ok)
        throw KeychainError("protected store: the keychain cannot be written: " + written.error.toStdString());
    co_return fresh;
}

void KeychainKeySource::afterAsking(std::function<void()> next)
{
    keychain::afterStarts(std::move(next));
}

MemoryKeySource::MemoryKeySource() : m_key(crypto::randomBytes(32)) {}

MemoryKeySource::MemoryKeySource(QByteArray key) : m_key(std::move(key)) {}

QCoro::Task<QByteArray> MemoryKeySource::key()
{
    // Counted before the lock check, so refused requests are counted too.
    ++m_requests;
    if (m_locked)
        throw KeychainError("protected store: key locked");
    co_return QByteArray(m_key); // a copy: co_return would move from the member
}

} // namespace kiv
