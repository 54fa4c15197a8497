/*
 * Answers line-based text commands arriving on a local socket named by an environment variable.
 * The constructor listens only when that variable is set, and each accepted connection calls serve
 * whenever data arrives. serve handles every complete line waiting, writes one reply line per
 * command and flushes after each. The commands can read the visible texts as compact JSON, save a
 * grab of the window to a file, report whether three modules load, or ask the notification area to
 * exit.
 */
#include "runner/inspection.h"

#include "core/net/network_module.h"
#include "core/storage/keychain_thread.h"
#include "core/widgets/text_block.h"
#include "core/yaml/yaml_module.h"
#include "platform/notification_area.h"

#include <QAbstractButton>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>

namespace kiv::runner {

Inspection::Inspection(QWidget *window, platform::NotificationArea *tray, QObject *parent)
    : QObject(parent), m_window(window), m_tray(tray)
{
    const QString path = qEnvironmentVariable("KIV_INSPECT_SOCKET");
    if (path.isEmpty())
        return;
    // Removes any socket left at the same path so that listen does not fail on it.
    QLocalServer::removeServer(path);
    // Only the current user may connect.
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server.listen(path))
        return;
    connect(&m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *s = m_server.nextPendingConnection()) {
            // A read can hold several commands or only part of one, and serve consumes only whole
            // lines, so the rest waits for the next readyRead.
            connect(s, &QLocalSocket::readyRead, this, [this, s] { serve(s); });
            connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
        }
    });
}

QByteArray Inspection::texts() const
{
    QJsonArray out;
    if (!m_window)
        return QJsonDocument(out).toJson(QJsonDocument::Compact);
    // findChildren searches at every depth, so nested widgets are listed too.
    for (QWidget *w : m_window->findChildren<QWidget *>()) {
        if (!w->isVisible())
            continue;
        QString text;
        if (auto *block = qobject_cast<TextBlock *>(w))
            text = block->text();
        else if (auto *button = qobject_cast<QAbstractButton *>(w))
            text = button->text();
        const QString name = w->accessibleName();
        // A widget with neither text nor an accessible name is left out; one with only a name
        // still appears, with an empty text.
        if (text.isEmpty() && name.isEmpty())
            continue;
        // The position is the widget's top-left corner in global screen coordinates.
        const QPoint origin = w->mapToGlobal(QPoint(0, 0));
        QJsonObject o;
        o.insert(QStringLiteral("text"), text);
        o.insert(QStringLiteral("name"), name);
        o.insert(QStringLiteral("object"), w->objectName());
        o.insert(QStringLiteral("x"), origin.x());
        o.insert(QStringLiteral("y"), origin.y());
        o.insert(QStringLiteral("w"), w->width());
        o.insert(QStringLiteral("h"), w->height());
        out.append(o);
    }
    return QJsonDocument(out).toJson(QJsonDocument::Compact);
}

void Inspection::serve(QLocalSocket *socket)
{
    while (socket->canReadLine()) {
        const QByteArray line = socket->readLine().trimmed();
        if (line == "texts") {
            socket->write(texts() + '\n');
        } else if (line.startsWith("picture ")) {
            // The path is everything after the 8 characters of "picture ". A missing window or a
            // failed save answers "failed".
            const bool ok = m_window && m_window->grab().save(QString::fromUtf8(line.mid(8)));
            socket->write(ok ? "ok\n" : "failed\n");
        } else if (line == "modules") {
            // Loads the modules the program loads on first use, as a first use would.
            const bool network = net::networkModule() != nullptr;
            const bool keychain = keychain::moduleLoaded();
            const bool yaml = yamlModuleLoaded();
            socket->write(QByteArray("network ") + (network ? "ok" : "missing") + " keychain " +
                          (keychain ? "ok" : "missing") + " yaml " + (yaml ? "ok" : "missing") + '\n');
        } else if (line == "exit") {
            socket->write("ok\n");
            // "ok" is written even when there is no tray and nothing else happens.
            if (m_tray)
                Q_EMIT m_tray->exitRequested();
        } else {
            // Any other line, including an empty one, gets "unknown".
            socket->write("unknown\n");
        }
        socket->flush();
    }
}

} // namespace kiv::runner
