#pragma once
// Starting a downloaded installer just before the program ends.
#include "platform/tool_runner.h"

#include <QString>

namespace kiv::platform {

// Windows: "cmd" "/c" "start" "" <path> "/SILENT" "/NORESTART", detached, the
// path quoted for cmd. Elsewhere the file itself is started detached. False
// when it could not be started, or when the path holds a character that cmd
// would read as part of its own syntax even inside quotes.
bool startInstaller(ToolRunner &tools, const QString &path, bool windows);

// The command line handed to cmd for `path` (no program name).
QString cmdStartCommandLine(const QString &path);

} // namespace kiv::platform
