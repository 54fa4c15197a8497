#pragma once
// The update offer: download, check and start the installer.
#include "core/widgets/overlay.h"
#include "features/remote/remote_config.h"

#include <QCoro/QCoroTask>

#include <QPointer>

#include <memory>
#include <optional>

class QAbstractButton;
class QWidget;

namespace kiv {

class AppController;
class TextBlock;
class UpdateProgressBar;
struct UpdateDialogState;

// Shows the update dialog over `place` unless one is open; ends when it closes.
QCoro::Task<> showUpdateDialog(QWidget *place, AppController *app, RemoteRelease release);

// Whether a dialog opened by showUpdateDialog is shown.
bool updateDialogOpen();

class UpdateDialog : public Overlay
{
    Q_OBJECT
public:
    UpdateDialog(QWidget *place, AppController *app, RemoteRelease release);
    ~UpdateDialog() override;

    QWidget *panel() const override { return m_panel; }

    // The state as drawn now.
    bool busy() const;
    std::optional<double> progress() const;
    std::optional<QString> error() const;
    // Runs the install, as the main button does.
    void install();

    // Redraws from the state and the controller.
    void rebuild();

protected:
    void placePanel(double progress) override;
    void focusFirst() override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QPointer<AppController> m_app;
    RemoteRelease m_release;
    std::shared_ptr<UpdateDialogState> m_state;
    QWidget *m_panel;
    TextBlock *m_title;
    TextBlock *m_notes;
    QWidget *m_required;
    QWidget *m_connected;
    QWidget *m_busyBox;
    UpdateProgressBar *m_bar;
    TextBlock *m_busyText;
    QWidget *m_errorBox;
    TextBlock *m_errorText;
    QAbstractButton *m_browser;
    QAbstractButton *m_later;
    QAbstractButton *m_install;
};

} // namespace kiv
