/*
 * Returns the first identifier found among the given paths, taken in order. A file counts when it
 * opens and holds a single non-empty line; when no file qualifies the result is an empty text.
 */
#include "platform/machine_id.h"

#include <QFile>

namespace kiv::platform {

namespace {

class LinuxMachineId final : public MachineId
{
public:
    explicit LinuxMachineId(QStringList paths) : m_paths(std::move(paths)) {}

    QCoro::Task<QString> read() override
    {
        for (const QString &path : m_paths) {
            QFile f(path);
            if (!f.open(QIODevice::ReadOnly))
                continue;
            // Reads at most 256 bytes as Latin-1 and trims the trailing newline. Content that
            // still holds a line break is more than one line, so the next path is tried.
            const QString id = QString::fromLatin1(f.read(256)).trimmed();
            if (!id.isEmpty() && !id.contains(QLatin1Char('\n')))
                co_return id;
        }
        co_return QString();
    }

private:
    QStringList m_paths;
};

} // namespace

std::shared_ptr<MachineId> linuxMachineId(QStringList paths)
{
    return std::make_shared<LinuxMachineId>(std::move(paths));
}

} // namespace kiv::platform
