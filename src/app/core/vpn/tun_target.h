#pragma once
// The platform a core configuration is built for.
#include <QString>

// GNU dialects (and moc's copy of the compiler's predefines) define "linux".
#ifdef linux
#undef linux
#endif

namespace kiv {

enum class TunTarget { windows, linux, macos };

inline QString tunInterfaceName(TunTarget target)
{
    switch (target) {
    case TunTarget::linux:
        return QStringLiteral("kiv0");
    case TunTarget::macos:
        return QStringLiteral("utun19");
    case TunTarget::windows:
        break;
    }
    return QStringLiteral("kiv");
}

// Key of the provider's per-application rule for the platform.
inline QString perAppKey(TunTarget target)
{
    switch (target) {
    case TunTarget::linux:
        return QStringLiteral("linux");
    case TunTarget::macos:
        return QStringLiteral("macos");
    case TunTarget::windows:
        break;
    }
    return QStringLiteral("windows");
}

} // namespace kiv
