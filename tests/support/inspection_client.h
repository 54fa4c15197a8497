#pragma once
// Asks a running test build of kiv over its inspection channel.
#include <QByteArray>
#include <QString>

// The reply to one command (without its line end); empty when the program
// does not answer, e.g. before its window is up.
QByteArray askInspection(const QString &socket, const QByteArray &command);
