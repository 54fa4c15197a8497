/*
 * On Windows, create requests an initially owned named mutex and reports false if it already
 * existed; the destructor closes the handle. raiseWindow finds a top-level window by its exact
 * title and brings it forward.
 */
#include <QtGlobal>
#ifdef Q_OS_WIN
#include "platform/win/single_instance_win.h"

#include <windows.h>

namespace kiv::platform::win {

NamedMutex::~NamedMutex()
{
    if (m_handle)
        CloseHandle(static_cast<HANDLE>(m_handle));
}

bool NamedMutex::create(const QString &name)
{
    m_handle = CreateMutexW(nullptr, TRUE, reinterpret_cast<LPCWSTR>(name.utf16()));
    return m_handle && GetLastError() != ERROR_ALREADY_EXISTS;
}

void raiseWindow(const QString &title)
{
    HWND w = FindWindowW(nullptr, reinterpret_cast<LPCWSTR>(title.utf16()));
    if (!w)
        return;
    ShowWindow(w, SW_SHOW);
    ShowWindow(w, SW_RESTORE);
    SetForegroundWindow(w);
}

} // namespace kiv::platform::win
#endif
