#pragma once
// The device identity sent with every subscription download.
#include <QString>

#include <optional>

namespace kiv {

struct DeviceHeaders
{
    QString userAgent;
    std::optional<QString> hwid;
    std::optional<QString> os;
    std::optional<QString> osVersion;
    std::optional<QString> model;

    bool operator==(const DeviceHeaders &) const = default;
};

} // namespace kiv
