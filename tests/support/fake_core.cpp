/*
 * Builds a temporary core folder for engine tests: one script is copied under the core names and
 * made owner-executable, beside empty geo files and empty JSON settings, and KIV_CORE_DIR points
 * at the folder until destruction restores the old value. Tests read back the fakes' starts
 * through calls(). QuickClock shortens every sleep and timer by its factor, never below one
 * millisecond.
 */
#include "fake_core.h"

#include <QCoro/QCoroTimer>
#include <QFile>
#include <QTimer>

namespace kiv::test {

namespace {

void writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(data);
}

} // namespace

FakeCoreDir::FakeCoreDir(const QString &script, bool exe, bool withMihomo)
    : m_exe(exe), m_oldCoreDir(qgetenv("KIV_CORE_DIR"))
{
    QFile::copy(script, xrayPath());
    if (withMihomo)
        QFile::copy(script, mihomoPath());
    // Owner read, write and execute, so the copies can be started as cores.
    for (const QString &p : {xrayPath(), mihomoPath()})
        QFile::setPermissions(p, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The geo data a core folder holds beside the cores.
    for (const char *data : {"geoip.dat", "geosite.dat"})
        writeFile(m_dir.filePath(QString::fromLatin1(data)), QByteArray());
    // Both JSON files exist as empty objects before a test writes its own.
    setBehaviour(Json::object());
    setVars(Json::object());
    qputenv("KIV_CORE_DIR", QFile::encodeName(m_dir.path()));
}

FakeCoreDir::~FakeCoreDir()
{
    qputenv("KIV_CORE_DIR", m_oldCoreDir);
}

QString FakeCoreDir::xrayPath() const
{
    return m_dir.filePath(m_exe ? QStringLiteral("xray.exe") : QStringLiteral("xray"));
}

QString FakeCoreDir::mihomoPath() const
{
    return m_dir.filePath(m_exe ? QStringLiteral("mihomo.exe") : QStringLiteral("mihomo"));
}

void FakeCoreDir::setBehaviour(const Json &fake)
{
    writeFile(m_dir.filePath(QStringLiteral("fake.json")), QByteArray::fromStdString(fake.dump()));
}

void FakeCoreDir::setVars(const Json &vars)
{
    writeFile(m_dir.filePath(QStringLiteral("vars.json")), QByteArray::fromStdString(vars.dump()));
}

QList<Json> FakeCoreDir::calls() const
{
    QList<Json> out;
    QFile f(m_dir.filePath(QStringLiteral("calls.jsonl")));
    if (!f.open(QIODevice::ReadOnly))
        return out;
    // Blank lines are skipped, including the one after the final newline.
    for (const QByteArray &line : f.readAll().split('\n'))
        if (!line.isEmpty())
            out << parseJson(line.toStdString());
    return out;
}

QCoro::Task<> QuickClock::sleep(qint64 ms)
{
    QTimer timer;
    timer.setSingleShot(true);
    // Integer division with a 1 ms floor: 1000 ms at factor 20 waits 50 ms, and 10 ms waits 1 ms.
    timer.start(std::chrono::milliseconds(std::max<qint64>(1, ms / m_factor)));
    co_await timer;
}

namespace {

class QuickTimer final : public Clock::Timer
{
public:
    QuickTimer(qint64 ms, std::function<void()> onFire)
    {
        m_timer.setSingleShot(true);
        // Destroying the QuickTimer destroys its QTimer, so a timer that is called off never
        // fires.
        QObject::connect(&m_timer, &QTimer::timeout, [onFire = std::move(onFire)] { onFire(); });
        m_timer.start(std::chrono::milliseconds(ms));
    }

private:
    QTimer m_timer;
};

} // namespace

std::unique_ptr<Clock::Timer> QuickClock::startTimer(qint64 ms, std::function<void()> onFire)
{
    return std::make_unique<QuickTimer>(std::max<qint64>(1, ms / m_factor), std::move(onFire));
}

} // namespace kiv::test
