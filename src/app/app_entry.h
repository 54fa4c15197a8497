#pragma once
// The application's entry point as the runner sees it: it hands over the entry
// arguments and hosts the root view; the window's real close comes back here.
#include <QString>
#include <QStringList>

#include <optional>

class QWidget;

namespace kiv {

// The pending link the arguments give: the first one when it begins with "kiv:".
std::optional<QString> linkFromArguments(const QStringList &entryArgs);

// Builds the application and returns its root view, owned by the caller.
// `entryArgs` are the command-line arguments without the program path.
// Nothing starts yet: the window can show its first frame first.
QWidget *appMain(const QStringList &entryArgs);

// Starts what appMain built: the typeface, the stored data, the engine.
void appStart();

// The window's real close ("Exit"): the application stops what it runs and
// ends the process with exit code 0.
void appRequestExit();

} // namespace kiv
