#include "core/encoding/encoding.h"

namespace kiv::encoding {

QString jsonTextForm(const Json &value)
{
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    if (value.is_null())
        return {};
    if (value.is_boolean())
        return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    // Numbers, arrays and objects: compact JSON; invalid UTF-8 inside is replaced.
    return QString::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

} // namespace kiv::encoding
