/*
 * Decides whether the process has administrative rights: either its effective user id is 0, or the
 * "CapEff" line of a given status file has the CAP_NET_ADMIN bit set. `capEffHasNetAdmin` does the
 * parsing and is usable apart from the class.
 */
#include "platform/admin_check.h"

#include <QFile>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

namespace kiv::platform {

namespace {

// Bit index of the capability within the CapEff mask.
constexpr int kCapNetAdmin = 12;

class LinuxAdminCheck final : public AdminCheck
{
public:
    explicit LinuxAdminCheck(QString statusPath) : m_statusPath(std::move(statusPath)) {}

    QCoro::Task<bool> isAdmin() override
    {
#ifndef Q_OS_WIN
        if (::geteuid() == 0)
            co_return true;
#endif
        QFile f(m_statusPath);
        if (!f.open(QIODevice::ReadOnly))
            co_return false;
        // Reads at most 64 KiB of the status file.
        co_return capEffHasNetAdmin(f.read(64 * 1024));
    }

private:
    QString m_statusPath;
};

} // namespace

bool capEffHasNetAdmin(const QByteArray &statusText)
{
    for (const QByteArray &line : statusText.split('\n')) {
        if (!line.startsWith("CapEff:"))
            continue;
        bool ok = false;
        // The mask is hexadecimal. Example: "0000000000001000" is 0x1000, which has bit 12 set, so
        // the result is true.
        const qulonglong caps = line.mid(7).trimmed().toULongLong(&ok, 16);
        // The first CapEff line decides the answer; if it does not parse as hexadecimal, the
        // result is false.
        return ok && (caps >> kCapNetAdmin) & 1U;
    }
    return false;
}

std::shared_ptr<AdminCheck> linuxAdminCheck(QString procStatusPath)
{
    return std::make_shared<LinuxAdminCheck>(std::move(procStatusPath));
}

} // namespace kiv::platform
