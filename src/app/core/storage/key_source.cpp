#include "core/storage/key_source.h"

#include "core/crypto/digest.h"
#include "core/storage/storage_error.h"

#include <QCoro/QCoroSignal>

#include <qt6keychain/keychain.h>

#include <QLibrary>
#include <QThreadPool>

#include <memory>

namespace kiv {

namespace {

struct JobDeleter
{
    void operator()(QKeychain::Job *job) const { job->deleteLater(); }
};

template<typename J>
std::unique_ptr<J, JobDeleter> makeJob(const QString &service, const QString &entry)
{
    std::unique_ptr<J, JobDeleter> job(new J(service));
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(entry);
    return job;
}

// Starts the job and waits for it; connected before the start, since a job
// may finish within start().
QCoro::Task<> run(QKeychain::Job *job)
{
    auto finished = qCoro(job, &QKeychain::Job::finished);
    job->start();
    co_await std::move(finished);
}

} // namespace

void KeychainKeySource::preload()
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
    // QtKeychain opens libsecret by this name with its first request; opened
    // here first, it is found loaded there.
    QThreadPool::globalInstance()->start([] {
        QLibrary secret(QStringLiteral("secret-1"), 0);
        secret.load();
    });
#endif
}

KeychainKeySource::KeychainKeySource(QString service, QString entry)
    : m_service(std::move(service))
    , m_entry(std::move(entry))
{
}

QCoro::Task<QByteArray> KeychainKeySource::key()
{
    const QString service = m_service;
    const QString entry = m_entry;
    auto read = makeJob<QKeychain::ReadPasswordJob>(service, entry);
    co_await run(read.get());
    if (read->error() == QKeychain::NoError) {
        const QByteArray key = read->binaryData();
        if (key.size() != 32)
            throw StorageError("protected store: the keychain holds a key of the wrong size");
        co_return key;
    }
    if (read->error() != QKeychain::EntryNotFound)
        throw StorageError("protected store: the keychain cannot be read: " + read->errorString().toStdString());

    const QByteArray fresh = crypto::randomBytes(32);
    auto write = makeJob<QKeychain::WritePasswordJob>(service, entry);
    write->setBinaryData(fresh);
    co_await run(write.get());
    if (write->error() != QKeychain::NoError)
        throw StorageError("protected store: the keychain cannot be written: " + write->errorString().toStdString());
    co_return fresh;
}

MemoryKeySource::MemoryKeySource()
    : m_key(crypto::randomBytes(32))
{
}

MemoryKeySource::MemoryKeySource(QByteArray key)
    : m_key(std::move(key))
{
}

QCoro::Task<QByteArray> MemoryKeySource::key()
{
    ++m_requests;
    if (m_locked)
        throw StorageError("protected store: key locked");
    co_return QByteArray(m_key); // a copy: co_return would move from the member
}

} // namespace kiv
