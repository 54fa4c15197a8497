/*
 * Accepts loopback connections and parks each one in a Held record, appending bytes until a blank
 * line ends the request head. Nothing is answered until release(): it writes one reply to each
 * completed request, aborts the rest, and frees the records. Records never released are freed by
 * the destructor.
 */
#include "held_http_server.h"

namespace kiv::test {

bool HeldHttpServer::start()
{
    // Port 0 lets the system pick a free port, which url() reads back.
    return listen(QHostAddress::LocalHost, 0);
}

QString HeldHttpServer::url(const QString &path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(serverPort()).arg(path);
}

void HeldHttpServer::incomingConnection(qintptr descriptor)
{
    auto *socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    auto *held = new Held{socket, {}, false};
    m_held.append(held);
    connect(socket, &QTcpSocket::readyRead, this, [this, held] {
        // The QPointer becomes null once the socket is deleted.
        if (!held->socket)
            return;
        held->head += held->socket->readAll();
        if (!held->complete && held->head.contains("\r\n\r\n")) {
            held->complete = true;
            // Each connection is counted once, when its head's end first arrives.
            ++m_requests;
        }
    });
}

void HeldHttpServer::release(int status, const QByteArray &body)
{
    // The list is emptied before the loop, so connections arriving afterwards form a new batch.
    const QList<Held *> held = std::exchange(m_held, {});
    for (Held *h : held) {
        if (h->socket && h->complete) {
            QByteArray reply = "HTTP/1.1 " + QByteArray::number(status) + " Status\r\n";
            reply += "Content-Type: text/plain\r\nContent-Length: " + QByteArray::number(body.size()) +
                     "\r\nConnection: close\r\n\r\n" + body;
            h->socket->write(reply);
            h->socket->disconnectFromHost();
        } else if (h->socket) {
            h->socket->abort();
        }
        delete h;
    }
}

} // namespace kiv::test
