#pragma once
// One subscription drawn as a section card: header, renewal card and, while
// expanded, the banner elements, the server rows and the lite-list controls.
// It is kept while its subscription is shown and brought up to date in place.
#include "core/clock.h"
#include "features/servers/section_order.h"
#include "features/servers/server_row_model.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

class QVBoxLayout;

namespace kiv {

class AppController;
class RenewCard;
class SectionHeader;
class ServerRowsView;
class TextButton;

class SubscriptionSection : public QWidget
{
    Q_OBJECT
public:
    SubscriptionSection(AppController *app, QString subscriptionId, bool underCarousel, QWidget *parent = nullptr);

    const QString &subscriptionId() const { return m_id; }
    bool underCarousel() const { return m_underCarousel; }
    bool isExpanded() const { return m_expanded; }

    // Reads the controller again.
    void refresh(const Subscription &sub);

    SectionHeader *header() const { return m_header; }
    ServerRowsView *rowsView() const { return m_rows; }
    RenewCard *renewCard() const { return m_renew; }
    TextButton *allServersButton() const { return m_all; }
    QList<QWidget *> banners() const { return m_banners; }

private:
    void onRowTapped(int row);
    void onSettingsTapped(int row);
    std::optional<Server> serverOfRow(int row) const;
    void placeBanners(const Subscription &sub);
    // A timer to the next moment the banners' time part changes.
    void armMark(const Subscription &sub, qint64 nowMs);
    void retireMarkTimer();
    void onMark();

    AppController *m_app;
    QString m_id;
    bool m_underCarousel;
    bool m_expanded = true;
    SectionHeader *m_header;
    RenewCard *m_renew = nullptr;
    QWidget *m_body;
    QVBoxLayout *m_bannerBox;
    QList<QWidget *> m_banners;
    ServerRowsView *m_rows;
    TextButton *m_all;
    QVBoxLayout *m_liteBox;
    QWidget *m_lite = nullptr;
    QString m_bannerKey;
    std::unique_ptr<Clock::Timer> m_markTimer;
    std::optional<qint64> m_markAt;
    quint64 m_markArmed = 0;
    // The display order and the servers and sort it was made for.
    QList<int> m_ordered;
    QList<Server> m_sorted;
    ServerSort m_sort = ServerSort::none;
};

} // namespace kiv
