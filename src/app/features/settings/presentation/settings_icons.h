#pragma once
// The leading icons of the settings screen's rows.
#include "core/widgets/icons.h"

namespace kiv::settings_icons {

Icon subscription();
Icon connection();
Icon routing();
Icon transport();
Icon dns();
Icon ping();
Icon updates();
Icon proxy();
Icon theme();
Icon language();
Icon diagnostics();
Icon sendAway();
Icon receive();
Icon community();
Icon privacy();
Icon terms();

} // namespace kiv::settings_icons
