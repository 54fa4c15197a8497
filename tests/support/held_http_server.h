#pragma once
// A loopback HTTP server that reads requests and holds them unanswered until
// the test releases them: the test decides when a download ends.
#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>

namespace kiv::test {

class HeldHttpServer : public QTcpServer
{
    Q_OBJECT
public:
    using QTcpServer::QTcpServer;
    ~HeldHttpServer() override { qDeleteAll(m_held); }

    bool start();
    // "http://127.0.0.1:port" followed by the path.
    QString url(const QString &path) const;
    // Requests whose head has arrived.
    int requests() const { return m_requests; }
    // Answers every held request with `status` and `body`, and closes them.
    void release(int status, const QByteArray &body);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    struct Held
    {
        QPointer<QTcpSocket> socket;
        QByteArray head;
        bool complete = false;
    };
    QList<Held *> m_held;
    int m_requests = 0;
};

} // namespace kiv::test
