#pragma once
// Windows-only parts of the runner's start: the command line split by the
// shell's rules, UTF-16 to UTF-8, a console for debugging, COM.
#include <QtGlobal>
#ifdef Q_OS_WIN
#include <QByteArray>
#include <QStringList>

namespace kiv::runner::win {

// The command line without the program path; empty when the split fails.
QStringList commandLineArguments();

// Strict: invalid UTF-16 gives an empty result; at most 32,767 code units.
QByteArray utf8FromUtf16(const wchar_t *text);

// When there is no parent console and a debugger is attached, open a console
// so output is visible.
void attachConsoleForDebugging();

// The program's user model id for this process.
void setAppUserModelId();

// COM for this thread as a single-threaded apartment; undone by the destructor.
class ComApartment
{
public:
    ComApartment();
    ~ComApartment();
    ComApartment(const ComApartment &) = delete;
    ComApartment &operator=(const ComApartment &) = delete;

private:
    bool m_ok = false;
};

} // namespace kiv::runner::win
#endif
