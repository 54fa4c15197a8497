#pragma once
// Child processes of a windowed program need no console window of their own.
#include <QProcess>

namespace kiv::platform {

// On Windows, starts the process without a console window; elsewhere nothing.
void hideConsoleWindow(QProcess &process);

} // namespace kiv::platform
