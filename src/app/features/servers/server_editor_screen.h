#pragma once
// The server editor: a page on which one server's name and core outbound are
// changed on a private copy. Nothing changes until "Готово" hands the copy to
// the controller as an edit of the subscription.
#include "features/servers/server_edit.h"
#include "features/subscription/domain/server.h"

#include <QCoro/QCoroTask>

#include <QPointer>
#include <QWidget>

#include <functional>

class QScrollArea;
class QVBoxLayout;

namespace kiv {

class AppController;
class TextButton;

class ServerEditorScreen : public QWidget
{
    Q_OBJECT
public:
    ServerEditorScreen(AppController *app, QString subscriptionId, Server server, QWidget *parent = nullptr);

    // "Готово", shown at the bar's end only while something changed.
    TextButton *doneButton() const { return m_done; }
    ServerEdit &edit() { return m_edit; }
    bool isDirty() const { return m_edit.dirty; }
    // Draws the page again now instead of on the next turn of the loop.
    void flush();

    QCoro::Task<> _save();

private:
    void schedule();
    void build();
    void _change(const std::function<void()> &action);

    QWidget *textLine(const QString &label, const QString &current, std::function<void(QString)> set,
                      std::optional<QString> hint = std::nullopt, bool secret = false);
    QWidget *pickLine(const QString &label, const OptionTable &table, const QString &current,
                      std::function<void(QString)> set);
    QWidget *jsonBlock(const QString &label, std::optional<Json> value, std::function<void(std::optional<Json>)> set,
                       bool masked = false);

    QCoro::Task<> askLine(QString label, QString current, std::optional<QString> hint,
                          std::function<void(QString)> set);
    QCoro::Task<> pickFor(QString label, OptionTable table, QString current, std::function<void(QString)> set);
    QCoro::Task<> askJson(QString label, QString current, std::function<void(std::optional<Json>)> set);
    QCoro::Task<> reset();
    void copySource();

    AppController *m_app;
    QString m_subscriptionId;
    Server m_server;
    ServerEdit m_edit;
    TextButton *m_done;
    QScrollArea *m_scroll;
    QWidget *m_page = nullptr;
    bool m_pending = false;
};

// Pushes the editor on the navigator of `place`; ends when it is closed.
QCoro::Task<> openServerEditor(QWidget *place, AppController *app, QString subscriptionId, Server server);

} // namespace kiv
