#pragma once
// The subscription profile: one card per subscription with its usage and actions.
#include <QCoro/QCoroTask>

#include <QDateTime>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class QVBoxLayout;

namespace kiv {

class AppController;
class RebuildGate;
class Subscription;

class ProfileScreen : public QWidget
{
    Q_OBJECT
public:
    explicit ProfileScreen(AppController *app, QWidget *parent = nullptr);

    // "только что", "5 минут назад", "3 часа назад", or the date.
    static QString ago(const QDateTime &time, qint64 nowMs);
    // Not expired and not out of traffic.
    static bool isActive(const Subscription &sub, qint64 nowMs);
    // The label-value lines of a card, in order.
    static QList<std::pair<QString, QString>> lines(const Subscription &sub, qint64 nowMs);
    // Opens a provider's address; only web and Telegram addresses go out.
    static bool open(const QString &address);

    // The top bar's plus: the add sheet unless replaced.
    void openAdd();
    void setAddAction(std::function<void()> action) { m_addAction = std::move(action); }

    // The card content widgets, rebuilt after a change that alters what they show.
    QWidget *content() const { return m_content; }
    int builds() const { return m_builds; }

private:
    void scheduleRebuild();
    void rebuild();
    QWidget *card(const Subscription &sub);
    static QCoro::Task<> removeWithConfirm(QPointer<ProfileScreen> self, AppController *app, QString id);

    AppController *m_app;
    QWidget *m_content = nullptr;
    QVBoxLayout *m_column = nullptr;
    RebuildGate *m_gate = nullptr;
    QString m_shown;
    int m_builds = 0;
    std::function<void()> m_addAction;
};

// Pushes the profile on the navigator of `place`; ends when it is closed.
QCoro::Task<> openProfile(QWidget *place, AppController *app);

} // namespace kiv
