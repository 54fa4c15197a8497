#pragma once
#include <QPointer>
#include <QWidget>

#include <functional>

namespace kiv::platform {
class NotificationArea;
}

namespace kiv::runner {

inline constexpr int kWindowX = 10;
inline constexpr int kWindowY = 10;
inline constexpr int kWindowWidth = 1120;
inline constexpr int kWindowHeight = 720;

// The one top-level window. Its close button hides it to the notification
// area; only "Exit" closes for real, and that goes to the application.
class MainWindow : public QWidget
{
    Q_OBJECT
public:
    // `tray` may come later through setTray(); until then a close minimises.
    MainWindow(platform::NotificationArea *tray, std::function<void()> requestExit, QWidget *parent = nullptr);

    void setTray(platform::NotificationArea *tray);

    // The application's root view fills the window.
    void setContent(QWidget *content);
    void bringToFront();
    void quit();

    bool iconAdded() const { return m_iconAdded; }

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    platform::NotificationArea *m_tray = nullptr;
    std::function<void()> m_requestExit;
    QPointer<QWidget> m_content;
    bool m_iconAdded = false;
    bool m_quitting = false;
};

} // namespace kiv::runner
