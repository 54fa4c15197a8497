#pragma once
// Whether the desktop prefers a dark look, for the "system" theme (the toolkit
// version in use has no call for it).
#include "platform/tool_runner.h"

#include <QCoro/QCoroTask>

#include <QByteArray>

#include <memory>
#include <optional>

namespace kiv::platform {

// GNOME's answer: "color-scheme" first ('prefer-dark' or 'prefer-light'),
// else a GTK theme named "...-dark". None when neither tells.
std::optional<bool> readGnomeScheme(const QByteArray &colorScheme, const QByteArray &gtkTheme);

// Asks the desktop; none when it cannot tell.
QCoro::Task<std::optional<bool>> probeSystemDark(std::shared_ptr<ToolRunner> tools);

} // namespace kiv::platform
