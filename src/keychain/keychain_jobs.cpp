// The keychain module: QtKeychain's jobs, all on one thread of their own.
#include "core/storage/keychain_module.h"

#include <qt6keychain/keychain.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QPromise>
#include <QThread>

#include <memory>
#include <mutex>

namespace kiv::keychain {

namespace {

// Answers once; a request dropped unanswered (its thread stopped first)
// answers with a failure, so no caller waits on a future without a result.
class Reply
{
public:
    Reply() { m_promise.start(); }
    ~Reply() { answer(Answer{false, false, QStringLiteral("the keychain's thread has stopped"), {}}); }
    Reply(const Reply &) = delete;
    Reply &operator=(const Reply &) = delete;

    QFuture<Answer> future() { return m_promise.future(); }

    void answer(Answer a)
    {
        if (m_answered)
            return;
        m_answered = true;
        m_promise.addResult(std::move(a));
        m_promise.finish();
    }

private:
    QPromise<Answer> m_promise;
    bool m_answered = false;
};

// QtKeychain queues its jobs in one process-wide object, made by the first
// job: every job is made and started on this one thread, so all of them meet
// that queue on the thread it belongs to.
QObject *home()
{
    static QObject *context = nullptr;
    static std::once_flag once;
    std::call_once(once, [] {
        auto *thread = new QThread;
        thread->setObjectName(QStringLiteral("keychain"));
        context = new QObject;
        context->moveToThread(thread);
        thread->start();
        // Stopped with the application; a request stuck in the keychain holds
        // the exit for two seconds at most. Both objects live to the process's end.
        qAddPostRoutine([] {
            QThread *t = context->thread();
            t->quit();
            t->wait(2000);
        });
    });
    return context;
}

// Runs on the keychain thread: starts the job and answers when it finishes.
void start(QKeychain::Job *job, std::shared_ptr<Reply> reply)
{
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    QObject::connect(job, &QKeychain::Job::finished, job, [reply](QKeychain::Job *done) {
        Answer a;
        a.ok = done->error() == QKeychain::NoError;
        a.notFound = done->error() == QKeychain::EntryNotFound;
        if (!a.ok)
            a.error = done->errorString();
        else if (auto *reading = qobject_cast<QKeychain::ReadPasswordJob *>(done))
            a.data = reading->binaryData();
        reply->answer(std::move(a));
    });
    job->start();
}

template <typename Make> QFuture<Answer> post(Make make)
{
    auto reply = std::make_shared<Reply>();
    QFuture<Answer> future = reply->future();
    QObject *context = home();
    QMetaObject::invokeMethod(
        context, [make = std::move(make), reply]() mutable { start(make(), std::move(reply)); }, Qt::QueuedConnection);
    return future;
}

class Module final : public KeychainModule
{
public:
    QFuture<Answer> read(const QString &service, const QString &entry) override
    {
        return post([service, entry] {
            auto *job = new QKeychain::ReadPasswordJob(service);
            job->setKey(entry);
            return job;
        });
    }

    QFuture<Answer> write(const QString &service, const QString &entry, const QByteArray &data) override
    {
        return post([service, entry, data] {
            auto *job = new QKeychain::WritePasswordJob(service);
            job->setKey(entry);
            job->setBinaryData(data);
            return job;
        });
    }

    void afterStarts(std::function<void()> next) override
    {
        QObject *context = home();
        // Two turns of the thread's queue: the first follows the requests
        // posted before, the second what their starts post in turn (a job
        // posts its own start once).
        QMetaObject::invokeMethod(
            context,
            [context, next = std::move(next)]() mutable {
                QMetaObject::invokeMethod(context, std::move(next), Qt::QueuedConnection);
            },
            Qt::QueuedConnection);
    }
};

} // namespace

} // namespace kiv::keychain

extern "C" Q_DECL_EXPORT kiv::keychain::KeychainModule *kiv_keychain_module(int version)
{
    static kiv::keychain::Module module;
    return version == kiv::keychain::kKeychainModuleVersion ? &module : nullptr;
}
