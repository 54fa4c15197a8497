/*
 * Windows start-up helpers. They read the command line as the shell splits it and convert each
 * argument from UTF-16 to UTF-8. They open a console under a debugger when there is no parent
 * console, set the process's app user model id, and hold a COM single-threaded apartment for as
 * long as an object lives.
 */
#include <QtGlobal>
#ifdef Q_OS_WIN
#include "runner/win/windows_entry.h"

#include "platform/desktop_notifications.h"

#include <windows.h>

#include <io.h>
#include <objbase.h>
#include <shellapi.h>
#include <shobjidl.h>

#include <cstdio>
#include <iostream>

namespace kiv::runner::win {

QByteArray utf8FromUtf16(const wchar_t *text)
{
    if (!text)
        return {};
    // The scan stops at 32767 units, so a longer string is cut there.
    const int units = static_cast<int>(wcsnlen(text, 32767));
    if (units == 0)
        return {};
    // The first call only measures. WC_ERR_INVALID_CHARS makes an unpaired surrogate fail the
    // conversion, which gives an empty result.
    const int size = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, units, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return {};
    QByteArray out(size, Qt::Uninitialized);
    if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, units, out.data(), size, nullptr, nullptr) != size)
        return {};
    return out;
}

QStringList commandLineArguments()
{
    int argc = 0;
    wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv)
        return {};
    QStringList args;
    // Index 0 is the program path and is skipped.
    for (int i = 1; i < argc; ++i)
        args << QString::fromUtf8(utf8FromUtf16(argv[i]));
    LocalFree(argv);
    return args;
}

void attachConsoleForDebugging()
{
    // Returns when a parent console was attached, and also when no debugger is present.
    if (AttachConsole(ATTACH_PARENT_PROCESS) || !IsDebuggerPresent())
        return;
    if (!AllocConsole())
        return;
    FILE *unused = nullptr;
    if (freopen_s(&unused, "CONOUT$", "w", stdout) != 0)
        _dup2(_fileno(stdout), 1);
    if (freopen_s(&unused, "CONOUT$", "w", stderr) != 0)
        _dup2(_fileno(stdout), 2);
    std::ios::sync_with_stdio();
}

void setAppUserModelId()
{
    // Before any window: the taskbar and the toasts group the process under it.
    SetCurrentProcessExplicitAppUserModelID(reinterpret_cast<PCWSTR>(platform::kAppUserModelId));
}

ComApartment::ComApartment()
{
    // Only a successful call, S_OK or S_FALSE, is undone by the destructor. A failure such as a
    // thread already in another apartment model leaves COM untouched.
    m_ok = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
}

ComApartment::~ComApartment()
{
    if (m_ok)
        CoUninitialize();
}

} // namespace kiv::runner::win
#endif
