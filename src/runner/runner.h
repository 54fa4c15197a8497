#pragma once
#include <QStringList>

namespace kiv::runner {

// The command-line arguments without the program path, read from argv before
// Qt removes the options it knows.
QStringList entryArguments(int argc, char **argv);

// The whole runner: single instance, hand-off, window, tray, event loop.
int run(int argc, char **argv);

} // namespace kiv::runner
