#pragma once
// The home screen's list: the remote cards, then the subscriptions with their
// servers (the carousel and the active section when there are several). It
// keeps no state: it reads the controller and is brought up to date once per
// turn of the event loop after the controller announces changes. Pulling it
// down past the top refreshes every subscription.
#include <QList>
#include <QMargins>
#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

class QScrollArea;
class QVBoxLayout;

namespace kiv {

class AppController;
class BusyCircle;
class RemoteCards;
class SubscriptionCarousel;
class SubscriptionSection;

class ServerList : public QWidget
{
    Q_OBJECT
public:
    // How far the list must be pulled down to refresh.
    static constexpr int kPullDistance = 72;

    explicit ServerList(AppController *app, QWidget *parent = nullptr);
    ~ServerList() override;

    // The insets of the scrolling list (`ServerList::padding`).
    void setPadding(const QMargins &padding);
    QMargins padding() const { return m_padding; }

    // Applies a pending update now instead of on the next turn of the loop.
    void flush();

    QScrollArea *scrollArea() const { return m_scroll; }
    QList<SubscriptionSection *> sections() const { return m_sections; }
    SubscriptionCarousel *carousel() const { return m_carousel; }
    RemoteCards *remoteCards() const { return m_remote; }
    BusyCircle *refreshIndicator() const { return m_indicator; }
    // The extra space above the content while the refresh indicator shows.
    int pullRoom() const { return m_pullRoom; }
    bool isRefreshing() const { return m_refreshRunning; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    class Content;

    void schedule();
    void rebuild();
    void startRefresh();
    QCoro::Task<> runRefresh();
    void placeIndicator(double pulled);
    void hideIndicator();
    void applyPadding();
    void setPullRoom(int room);
    bool insideList(QObject *watched) const;

    AppController *m_app;
    QMargins m_padding{16, 8, 16, 24};
    QScrollArea *m_scroll;
    Content *m_content;
    QVBoxLayout *m_box;
    RemoteCards *m_remote;
    SubscriptionCarousel *m_carousel = nullptr;
    QList<SubscriptionSection *> m_sections;
    QList<QWidget *> m_gaps;
    QString m_structure;
    bool m_pending = false;

    BusyCircle *m_indicator;
    bool m_pullArmed = false;
    bool m_pulling = false;
    double m_pullStartY = 0;
    double m_pulled = 0;
    bool m_refreshRunning = false;
    int m_pullRoom = 0;
};

} // namespace kiv
