#include "runner/main_window.h"

#include "app_lifecycle.h"
#include "platform/notification_area.h"

#include <QCloseEvent>
#include <QVBoxLayout>

namespace kiv::runner {

MainWindow::MainWindow(platform::NotificationArea *tray, std::function<void()> requestExit, QWidget *parent)
    : QWidget(parent), m_requestExit(std::move(requestExit))
{
    setWindowTitle(QStringLiteral("kiv"));
    setObjectName(QStringLiteral("RUNNER_MAIN_WINDOW"));
    // Logical pixels: Qt scales them by the monitor's DPI.
    setGeometry(kWindowX, kWindowY, kWindowWidth, kWindowHeight);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    setTray(tray);
    // Every way out leaves as the tray's Exit does.
    connect(AppLifecycle::instance(), &AppLifecycle::exitRequested, this, &MainWindow::quit);
}

void MainWindow::setTray(platform::NotificationArea *tray)
{
    if (!tray || m_tray)
        return;
    m_tray = tray;
    connect(m_tray, &platform::NotificationArea::openRequested, this, &MainWindow::bringToFront);
    connect(m_tray, &platform::NotificationArea::exitRequested, this, &MainWindow::quit);
}

void MainWindow::setContent(QWidget *content)
{
    if (m_content)
        m_content->deleteLater();
    m_content = content;
    layout()->addWidget(content);
    content->setFocus();
}

void MainWindow::bringToFront()
{
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void MainWindow::quit()
{
    m_quitting = true;
    close();
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // The window is never destroyed by a close: the application ends the
    // process itself once it has stopped the connection.
    event->ignore();
    if (m_quitting) {
        if (m_iconAdded && m_tray) {
            m_tray->removeIcon();
            m_iconAdded = false;
        }
        if (m_requestExit)
            m_requestExit();
        return;
    }
    if (!m_iconAdded && m_tray)
        m_iconAdded = m_tray->addIcon();
    if (m_iconAdded || (m_tray && m_tray->hostAvailable())) {
        hide();
    } else {
        // No tray host on this desktop: a hidden window could only be reached
        // by a second start, so minimise instead.
        showMinimized();
    }
}

} // namespace kiv::runner
