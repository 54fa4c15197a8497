#pragma once
// Windows-only pieces of the single-instance rule: the named mutex and the
// search for the first instance's window.
#include <QString>

namespace kiv::platform::win {

class NamedMutex
{
public:
    NamedMutex() = default;
    NamedMutex(const NamedMutex &) = delete;
    NamedMutex &operator=(const NamedMutex &) = delete;
    ~NamedMutex();
    // False when the mutex already existed (another instance holds it).
    bool create(const QString &name);

private:
    void *m_handle = nullptr;
};

// Shows, restores and brings to the front the top-level window with this title.
void raiseWindow(const QString &title);

} // namespace kiv::platform::win
