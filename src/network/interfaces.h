#pragma once
// The device's network interfaces as plain values.
#include "core/net/network_module.h"

namespace kiv::network {

QList<net::NetworkInterface> interfaces();

} // namespace kiv::network
