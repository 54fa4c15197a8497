#pragma once
// The one way an outside address reaches the system's handler: only https,
// http and tg addresses are opened, anything else is dropped. Callers with
// stricter rules check them before calling.
#include <QString>

namespace kiv {

// Opens `url` without waiting; returns whether it was handed to the system.
bool openExternal(const QString &url);

} // namespace kiv
