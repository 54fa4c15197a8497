/*
 * On Windows, adds CREATE_NO_WINDOW to the creation flags of a QProcess; it must be called before
 * the process starts. Elsewhere it does nothing.
 */
#include "platform/process_flags.h"

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace kiv::platform {

void hideConsoleWindow(QProcess &process)
{
#ifdef Q_OS_WIN
    process.setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments *args) { args->flags |= CREATE_NO_WINDOW; });
#else
    Q_UNUSED(process);
#endif
}

} // namespace kiv::platform
