#pragma once
// The module's small HTTP server on QTcpServer (see net::LanServer).
#include "core/net/network_module.h"

#include <memory>

namespace kiv::network {

std::unique_ptr<net::LanServer> makeLanServer(net::LanServer::Handler handler, net::LanServer::Admit admit,
                                              net::LanLimits limits);

} // namespace kiv::network
