#pragma once
#include <QString>

namespace kiv::platform {

// The per-user temporary folder. On Windows the system's temporary path; on
// Linux $XDG_RUNTIME_DIR, else a 0700 folder of ours under the system temp
// folder (which is shared between users). Created when missing; empty when
// no private folder can be had.
QString userTempDir();

// The link a second start hands to the first: "kiv-link.txt" in userTempDir().
QString linkHandoffPath();

// The per-user application-support folder (created when missing).
QString appSupportDir();

} // namespace kiv::platform
