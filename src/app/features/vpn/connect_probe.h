#pragma once
// One TCP connection attempt with a time-out, as a signal to await.
#include <QHostAddress>
#include <QNetworkProxy>
#include <QObject>
#include <QTcpSocket>
#include <QTimer>

#include <optional>

namespace kiv {

class ConnectProbe : public QObject
{
    Q_OBJECT
public:
    ConnectProbe(const QHostAddress &address, quint16 port, int timeoutMs);

    // Set once the attempt is over.
    std::optional<bool> result() const { return m_result; }

Q_SIGNALS:
    void finished(bool connected);

private:
    void finish(bool connected);

    QTcpSocket m_socket;
    QTimer m_timer;
    std::optional<bool> m_result;
};

} // namespace kiv
