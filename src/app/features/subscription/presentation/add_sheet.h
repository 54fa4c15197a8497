#pragma once
// The add sheet: a subscription from the camera, from another device or typed in.
#include "core/widgets/icons.h"

#include <QCoro/QCoroTask>

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QVBoxLayout;

namespace kiv {

class AppController;
class TextBlock;

// Opens the add sheet over `place`; the wait ends when the sheet closes.
QCoro::Task<> showAddSheet(QWidget *place, AppController *app);

// One option card of the sheet; without an action it is disabled.
class _Option : public QWidget
{
    Q_OBJECT
public:
    _Option(Icon icon, QString title, QString subtitle, std::function<void()> onTap, bool autofocus,
            QWidget *parent = nullptr);

    void set(Icon icon, QString title, QString subtitle);
    void setOnTap(std::function<void()> onTap);
    bool hasAction() const { return bool(m_onTap); }
    bool autofocus() const { return m_autofocus; }
    void setAutofocus(bool autofocus) { m_autofocus = autofocus; }
    const QString &title() const { return m_title; }
    const QString &subtitle() const { return m_subtitle; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    double textWidth(int width) const;

    Icon m_icon;
    QString m_title;
    QString m_subtitle;
    std::function<void()> m_onTap;
    bool m_autofocus;
};

// The sheet's content: the options, a spinner while an import runs and the
// last failure.
class AddSheet : public QWidget
{
    Q_OBJECT
public:
    // Opens a page and hands back what it closed with.
    using Opener = std::function<QCoro::Task<std::optional<QString>>(QWidget *place, AppController *app)>;

    // `place` is where the pages it opens go (the navigator that holds it).
    AddSheet(AppController *app, QWidget *place, QWidget *parent = nullptr);

    bool busy() const { return m_busy; }
    const std::optional<QString> &errorText() const { return m_errorText; }
    // The three options in order.
    QList<_Option *> options() const { return {m_paste, m_second, m_manual}; }

    // What the second option opens; the hand-off receiver by default.
    void setSecondOpener(Opener opener) { m_secondOpener = std::move(opener); }

    // The paste, open and import steps.
    QCoro::Task<> pasteStep();
    QCoro::Task<> openStep(Opener open);
    QCoro::Task<> importStep(QString text);

    // The option that takes the keyboard focus when the sheet opens, or none.
    QWidget *focusTarget() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

private:
    void sync();
    void scheduleSync();
    void setBusy(bool busy);
    void setErrorText(std::optional<QString> text);
    void closeSheet();
    void setAway(bool away);
    void run(QCoro::Task<> task);

    QPointer<AppController> m_app;
    QPointer<QWidget> m_place;
    bool m_busy = false;
    std::optional<QString> m_errorText;
    bool m_syncQueued = false;
    Opener m_secondOpener;

    QWidget *m_inner = nullptr;
    _Option *m_paste = nullptr;
    _Option *m_second = nullptr;
    _Option *m_manual = nullptr;
    QWidget *m_spinner = nullptr;
    TextBlock *m_error = nullptr;
};

} // namespace kiv
