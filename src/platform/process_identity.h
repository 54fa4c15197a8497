#pragma once
// Ending a process left over by an earlier run, but only when it really runs
// the executable we started: a recorded process id may have been reused by an
// unrelated program since.
#include <QString>

namespace kiv::platform {

// Whether process `pid` runs the file `executable` (compared after resolving links).
bool processRunsExecutable(qint64 pid, const QString &executable);

// Ends process `pid` forcibly; false when it could not be ended.
bool endProcess(qint64 pid);

} // namespace kiv::platform
