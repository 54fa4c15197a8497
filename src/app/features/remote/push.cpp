#include "features/remote/push.h"

#include "core/storage/preference_keys.h"
#include "core/storage/preference_store.h"

namespace kiv {

void Push::setEnabled(bool enabled)
{
    if (auto prefs = PreferenceStore::shared())
        prefs->setFlag(prefkeys::pushOn, enabled);
}

} // namespace kiv
