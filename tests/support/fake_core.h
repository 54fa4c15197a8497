#pragma once
// A core folder for engine tests: "xray" and "mihomo" (with or without
// ".exe") run tests/support/fake_core.py, whose behaviour the test sets in
// "fake.json", beside empty "geoip.dat" and "geosite.dat"; KIV_CORE_DIR points
// at the folder while the object lives.
#include "core/clock.h"
#include "core/json.h"

#include <QDateTime>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace kiv::test {

class FakeCoreDir
{
public:
    // `exe` names the files "xray.exe"/"mihomo.exe" as on Windows.
#ifdef KIV_SOURCE_ROOT
    explicit FakeCoreDir(bool exe, bool withMihomo = true)
        : FakeCoreDir(QStringLiteral(KIV_SOURCE_ROOT "/tests/support/fake_core.py"), exe, withMihomo)
    {
    }
#endif
    FakeCoreDir(const QString &script, bool exe, bool withMihomo);
    ~FakeCoreDir();
    FakeCoreDir(const FakeCoreDir &) = delete;
    FakeCoreDir &operator=(const FakeCoreDir &) = delete;

    QString path() const
    {
        return m_dir.path();
    }
    QString xrayPath() const;
    QString mihomoPath() const;
    void setBehaviour(const Json &fake);
    void setVars(const Json &vars);
    // What each start of a fake recorded, oldest first.
    QList<Json> calls() const;

private:
    QTemporaryDir m_dir;
    bool m_exe;
    QByteArray m_oldCoreDir;
};

// Real time, but sleeps run `factor` times faster: the engine's fixed pauses
// and grace periods keep their order while tests stay short.
class QuickClock final : public Clock
{
public:
    explicit QuickClock(int factor = 20) : m_factor(factor) {}
    qint64 nowMs() const override { return QDateTime::currentMSecsSinceEpoch(); }
    qint64 monotonicMs() const override { return QDateTime::currentMSecsSinceEpoch(); }
    QCoro::Task<> sleep(qint64 ms) override;
    // A timer of its own, as the system clock has: nothing of it is left
    // asleep when the test ends.
    std::unique_ptr<Timer> startTimer(qint64 ms, std::function<void()> onFire) override;

private:
    int m_factor;
};

} // namespace kiv::test
