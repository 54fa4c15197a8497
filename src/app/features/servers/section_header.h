#pragma once
// A section's header: collapse control, title and subtitle, and the refresh,
// check and subscription actions (spinners while the global busy flags are on).
#include <QCoro/QCoroTask>

#include <QString>
#include <QWidget>

#include <functional>

namespace kiv {

class AppController;
class BusyCircle;
class IconAction;
class Subscription;

class SectionHeader : public QWidget
{
    Q_OBJECT
public:
    // Opens the subscription profile; replaceable so that a test sees the call.
    using ProfileOpener = std::function<QCoro::Task<>(QWidget *place, AppController *app)>;
    static void setProfileOpener(ProfileOpener opener);

    SectionHeader(AppController *app, QString subscriptionId, QWidget *parent = nullptr);

    void set(const Subscription &sub, bool expanded, bool collapsible);
    QString title() const { return m_title; }
    QString subtitle() const { return m_subtitle; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void place();
    QRectF textRect() const;

    AppController *m_app;
    QString m_id;
    QString m_title;
    QString m_subtitle;
    bool m_collapsible = false;
    bool m_manual = false;
    IconAction *m_toggle;
    IconAction *m_refresh;
    BusyCircle *m_refreshBusy;
    IconAction *m_ping;
    BusyCircle *m_pingBusy;
    IconAction *m_profile;
};

} // namespace kiv
