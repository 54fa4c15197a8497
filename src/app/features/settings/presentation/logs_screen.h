#pragma once
// The core's kept log lines: read-only, selectable plain text with load, copy
// and clear in the top bar.
#include <QPointer>
#include <QString>
#include <QWidget>

class QPlainTextEdit;

namespace kiv {

class AppController;

struct _LogsScreenState
{
    // The log text shown.
    QString text;
};

class _LogsScreen : public QWidget
{
    Q_OBJECT
public:
    explicit _LogsScreen(AppController *app, QWidget *parent = nullptr);

    const _LogsScreenState &state() const { return m_state; }

    // Replaces the text shown with the engine's log.
    void _load();
    void copy();
    void clear();

protected:
    bool event(QEvent *event) override;

private:
    void restyle();

    QPointer<AppController> m_app;
    _LogsScreenState m_state;
    QPlainTextEdit *m_view;
    bool m_barReady = false;
};

} // namespace kiv
