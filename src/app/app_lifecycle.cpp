/*
 * Hands out one shared lifecycle object, created on first call.
 */
#include "app_lifecycle.h"

namespace kiv {

AppLifecycle *AppLifecycle::instance()
{
    static AppLifecycle lifecycle;
    return &lifecycle;
}

} // namespace kiv
