/*
 * Checks whether a process id runs a given file by resolving both the running image and the file
 * to canonical paths and comparing them. It can also kill a process forcibly. Windows asks the
 * process for its image name, Linux reads /proc/<pid>/exe, and on other systems the check always
 * fails.
 */
#include "platform/process_identity.h"

#include <QFileInfo>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <csignal>
#include <sys/types.h>
#endif

namespace kiv::platform {

bool processRunsExecutable(qint64 pid, const QString &executable)
{
    // Limiting ids to positive 32-bit values keeps them intact when cast to DWORD or pid_t.
    if (pid <= 0 || pid > 0x7fffffff)
        return false;
    const QString wanted = QFileInfo(executable).canonicalFilePath();
    // The canonical path is empty when the file does not exist, and such a file can never match.
    if (wanted.isEmpty())
        return false;
#ifdef Q_OS_WIN
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (!h)
        return false;
    // 32768 wide characters is the size passed in; on return `size` holds the length written.
    wchar_t buffer[32768];
    DWORD size = sizeof(buffer) / sizeof(buffer[0]);
    const bool ok = QueryFullProcessImageNameW(h, 0, buffer, &size);
    CloseHandle(h);
    if (!ok)
        return false;
    const QString running = QFileInfo(QString::fromWCharArray(buffer, int(size))).canonicalFilePath();
    // The comparison ignores case, as Windows paths do.
    return running.compare(wanted, Qt::CaseInsensitive) == 0;
#elif defined(Q_OS_LINUX)
    // The kernel's link to the running image; a replaced file reads "(deleted)".
    const QString running = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
    // A "(deleted)" target names no existing file, so it resolves to an empty path and cannot
    // match.
    return !running.isEmpty() && QFileInfo(running).canonicalFilePath() == wanted;
#else
    Q_UNUSED(wanted);
    return false;
#endif
}

bool endProcess(qint64 pid)
{
    if (pid <= 0 || pid > 0x7fffffff)
        return false;
#ifdef Q_OS_WIN
    HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
    if (!h)
        return false;
    // The ended process gets exit code 1.
    const bool ok = TerminateProcess(h, 1);
    CloseHandle(h);
    return ok;
#else
    // SIGKILL cannot be caught or ignored by the target.
    return ::kill(static_cast<pid_t>(pid), SIGKILL) == 0;
#endif
}

} // namespace kiv::platform
