#pragma once
// A desktop-notification stand-in that records what it was asked to show and
// can be told to fail; a test clicks a shown notification with click().
#include "platform/desktop_notifications.h"

#include <QList>
#include <QSet>
#include <QString>

namespace kiv::test {

struct ShownNotification
{
    quint32 id = 0;
    QString title;
    QString body;
    QString payload;
};

class RecordingNotifications final : public platform::DesktopNotifications
{
public:
    int inits = 0;
    // The next this many set-ups fail.
    int failInits = 0;
    // Showing these ids fails (once each).
    QSet<quint32> failShowOnce;
    QList<ShownNotification> shown;
    QString appName, appUserModelId, activatorGuid;

    QCoro::Task<bool> init(QString name, QString aumid, QString guid, ClickHandler onClick) override
    {
        ++inits;
        appName = name;
        appUserModelId = aumid;
        activatorGuid = guid;
        if (failInits > 0) {
            --failInits;
            co_return false;
        }
        m_onClick = std::move(onClick);
        co_return true;
    }
    QCoro::Task<bool> show(quint32 id, QString title, QString body, QString payload) override
    {
        if (failShowOnce.remove(id))
            co_return false;
        shown.append({id, title, body, payload});
        co_return true;
    }
    // A click on the last notification shown.
    void click()
    {
        if (m_onClick && !shown.isEmpty())
            m_onClick(shown.last().payload);
    }

private:
    ClickHandler m_onClick;
};

} // namespace kiv::test
