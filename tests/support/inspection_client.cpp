/*
 * Sends one command line over a local socket, then collects reads until a line end arrives or
 * three seconds pass with no data.
 */
#include "inspection_client.h"

#include <QLocalSocket>

QByteArray askInspection(const QString &socket, const QByteArray &command)
{
    QLocalSocket s;
    s.connectToServer(socket);
    if (!s.waitForConnected(2000))
        return {};
    s.write(command + '\n');
    s.flush();
    QByteArray reply;
    while (!reply.endsWith('\n') && s.waitForReadyRead(3000))
        reply += s.readAll();
    return reply.trimmed();
}
