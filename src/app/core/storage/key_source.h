#pragma once
// Where the protected store's 32-byte key lives.
#include <QCoro/QCoroTask>

#include <QByteArray>
#include <QString>

#include <functional>

namespace kiv {

class KeySource
{
public:
    virtual ~KeySource() = default;
    // The key; made and kept when there is none yet. Throws KeychainError when
    // the key cannot be had (keychain locked or unavailable).
    virtual QCoro::Task<QByteArray> key() = 0;
    // Runs `next` once the request just made no longer loads libraries of
    // its own, on any thread; at once where a request loads none.
    virtual void afterAsking(std::function<void()> next) { next(); }
};

// The OS keychain through QtKeychain, never its plain-text fallback.
class KeychainKeySource : public KeySource
{
public:
    explicit KeychainKeySource(QString service = QStringLiteral("kiv"),
                               QString entry = QStringLiteral("protected-store-key"));
    QCoro::Task<QByteArray> key() override;
    void afterAsking(std::function<void()> next) override;

private:
    QString m_service;
    QString m_entry;
};

// A key held in memory (tests; a fresh random key unless one is given).
class MemoryKeySource : public KeySource
{
public:
    MemoryKeySource();
    explicit MemoryKeySource(QByteArray key);
    QCoro::Task<QByteArray> key() override;

    // Makes every later key() fail, as a locked keychain does.
    void setLocked(bool locked) { m_locked = locked; }
    int requests() const { return m_requests; }

private:
    QByteArray m_key;
    bool m_locked = false;
    int m_requests = 0;
};

} // namespace kiv
