#pragma once
// Test builds only: a local socket through which an outside test reads the
// window (texts and accessible names with their places on screen, a picture)
// and asks for "Exit" as the notification area would, or loads the modules.
#include <QLocalServer>
#include <QPointer>
#include <QWidget>

namespace kiv::platform {
class NotificationArea;
}

namespace kiv::runner {

class Inspection : public QObject
{
    Q_OBJECT
public:
    // Listens at the path in KIV_INSPECT_SOCKET; does nothing without it.
    Inspection(QWidget *window, platform::NotificationArea *tray, QObject *parent = nullptr);

private:
    void serve(class QLocalSocket *socket);
    QByteArray texts() const;

    QPointer<QWidget> m_window;
    platform::NotificationArea *m_tray;
    QLocalServer m_server;
};

} // namespace kiv::runner
