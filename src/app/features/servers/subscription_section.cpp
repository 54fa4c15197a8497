/*
 * Builds and updates one subscription's block in the server list: a header, a renew card for any
 * subscription other than the manual one, banners, the row view, an all-servers button and
 * lite-mode links. refresh takes the subscription's current state. It shows or hides the body,
 * rebuilds the banners only when a key of everything they read has changed, and keeps the row
 * order unless latency decides it or the servers or the sort change; it then hands the rows to the
 * model. A timer from the controller's clock fires at the next moment when the time-dependent
 * parts of the banners change and redraws them. Before acting, a row tap is resolved by id to the
 * controller's current server.
 */
#include "features/servers/subscription_section.h"

#include "app_controller.h"
#include "core/i18n/l.h"
#include "features/servers/provider_banners.h"
#include "features/servers/section_banners.h"
#include "features/servers/section_header.h"
#include "features/servers/section_order.h"
#include "features/servers/server_rows_view.h"
#include "features/servers/server_settings_action.h"
#include "features/servers/text_button.h"
#include "features/subscription/presentation/renew_card.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include <limits>

namespace kiv {

namespace {

// Three days in seconds: 259200.
constexpr qint64 kSoonSeconds = 3 * 24 * 3600;
// A QTimer counts in int milliseconds; a later mark is reached in steps.
constexpr qint64 kLongestWaitMs = std::numeric_limits<int>::max();

// Everything the banner elements read, the present time's part included (the
// three-day mark and the expiry); they are made again only when it changes.
QString bannerKeyOf(const AppController &app, const Subscription &sub, bool underCarousel, bool expanded, qint64 nowMs)
{
    // Any part that differs changes the joined key, which makes placeBanners rebuild the banners;
    // the notices are joined with a character other than the one that separates the parts.
    QStringList parts{sub.title,
                      QString::number(int(expiringSoon(sub.userInfo, nowMs))),
                      QString::number(int(sub.userInfo.expired(nowMs))),
                      QString::number(sub.userInfo.upload()),
                      QString::number(sub.userInfo.download()),
                      QString::number(sub.userInfo.total()),
                      QString::number(sub.userInfo.expire()),
                      QString::fromStdString(sub.params.toJson().dump()),
                      sub.announce.value_or(QString()),
                      sub.supportUrl.value_or(QString()),
                      sub.webUrl.value_or(QString()),
                      sub.notices.join(QChar(0x1F)),
                      QString::number(int(underCarousel)),
                      QString::number(int(expanded)),
                      QString::number(int(app.liteMode(sub)))};
    return parts.join(QChar(0x1E));
}

// Milliseconds from `nowMs` to the next moment the key's time part changes.
std::optional<qint64> nextMarkIn(const UserInfo &usage, qint64 nowMs)
{
    const qint64 expire = usage.expire();
    // An expiry of zero or less gives no mark, and so does one large enough that multiplying it by
    // 1000 would overflow qint64.
    if (expire < 1 || expire > std::numeric_limits<qint64>::max() / 1000 - 1)
        return std::nullopt;
    std::optional<qint64> next;
    // Soon from the first millisecond of the second 3 days before the expiry;
    // expired from the first millisecond after it.
    for (const qint64 mark : {(expire - kSoonSeconds + 1) * 1000, expire * 1000 + 1}) {
        // Only marks after now count, and the nearest one wins. With now = 800000000 ms in the
        // example above, only the expired mark is ahead, 200000001 ms away.
        if (mark > nowMs && (!next || mark - nowMs < *next))
            next = mark - nowMs;
    }
    return next;
}

} // namespace

SubscriptionSection::SubscriptionSection(AppController *app, QString subscriptionId, bool underCarousel,
                                         QWidget *parent)
    : QWidget(parent), m_app(app), m_id(std::move(subscriptionId)), m_underCarousel(underCarousel)
{
    setObjectName(QStringLiteral("section-") + m_id);
    auto *box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 12);
    box->setSpacing(0);
    m_header = new SectionHeader(app, m_id, this);
    box->addWidget(m_header);
    // The manual subscription gets no renew card.
    if (m_id != Subscription::manualId) {
        m_renew = new RenewCard(app, m_id, this);
        box->addWidget(m_renew);
    }
    m_body = new QWidget(this);
    auto *body = new QVBoxLayout(m_body);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    // Banners and lite links live in layouts of their own, so placeBanners can replace them
    // without touching the rows.
    m_bannerBox = new QVBoxLayout;
    m_bannerBox->setContentsMargins(0, 0, 0, 0);
    m_bannerBox->setSpacing(0);
    body->addLayout(m_bannerBox);
    m_rows = new ServerRowsView(m_body);
    m_rows->setObjectName(QStringLiteral("rows"));
    body->addWidget(m_rows);
    m_all = new TextButton(
        L::tr("Все серверы"), [this] { m_app->expandLite(m_id); }, m_body);
    m_all->setObjectName(QStringLiteral("allServers"));
    body->addWidget(m_all, 0, Qt::AlignHCenter);
    m_liteBox = new QVBoxLayout;
    m_liteBox->setContentsMargins(0, 0, 0, 0);
    body->addLayout(m_liteBox);
    box->addWidget(m_body);
    connect(m_rows, &ServerRowsView::rowTapped, this, &SubscriptionSection::onRowTapped);
    connect(m_rows, &ServerRowsView::settingsTapped, this, &SubscriptionSection::onSettingsTapped);
}

void SubscriptionSection::refresh(const Subscription &sub)
{
    // A section under the carousel is always expanded; any other section follows the controller's
    // collapsed set.
    m_expanded = m_underCarousel || !m_app->collapsed.contains(m_id);
    m_header->set(sub, m_expanded, !m_underCarousel);
    m_body->setVisible(m_expanded);
    if (!m_expanded) {
        // A hidden list keeps no servers of its own.
        m_sorted.clear();
        m_ordered.clear();
        // An empty order clears the model, so that serverOfRow finds no row while the section is
        // collapsed.
        m_rows->rowModel()->setServers({}, {}, std::nullopt, {}, {});
        return;
    }
    placeBanners(sub);

    const std::optional<QString> selectedId = sectionSelectedId(*m_app, sub);
    const bool lite = m_app->liteMode(sub);
    // Reduced means lite mode without the user having asked for all servers; only then can the
    // all-servers button show.
    const bool reduced = lite && !m_app->expandedLite.contains(m_id);
    // An order that latency does not decide stands until the servers change.
    const ServerSort sort = serverSort(*m_app);
    // Latency sorting is redone on every refresh because pings change without the servers
    // changing; a changed sort or a changed server list also rebuilds the order.
    if (sort == ServerSort::latency || sort != m_sort || !drawSame(m_sorted, sub.servers))
        m_ordered = orderedServers(*m_app, sub.servers);
    m_sort = sort;
    // Kept for the next refresh's comparison with drawSame.
    m_sorted = sub.servers;
    QList<int> shown = sectionRows(sub.servers, m_ordered, reduced, selectedId);
    const bool any = !shown.isEmpty();
    // shown holds indices into sub.servers, which setServers pairs with that same list.
    m_rows->rowModel()->setServers(sub.servers, std::move(shown), selectedId, m_app->pings, m_app->pingingIds);
    // The view is hidden when no row is shown.
    m_rows->setVisible(any);
    // The all-servers button shows only when the list is reduced and there is more than one
    // server.
    m_all->setVisible(reduced && sub.servers.size() > 1);
}

void SubscriptionSection::placeBanners(const Subscription &sub)
{
    const qint64 now = m_app->clock()->nowMs();
    // Armed before the key check, so the timer follows the expiry even when the banners stay the
    // same.
    armMark(sub, now);
    const QString key = bannerKeyOf(*m_app, sub, m_underCarousel, m_expanded, now);
    if (key == m_bannerKey)
        return;
    m_bannerKey = key;
    for (QWidget *w : std::as_const(m_banners)) {
        w->hide();
        // deleteLater defers destruction to the event loop, so a call that started in one of these
        // widgets does not return into a deleted object; hide takes each banner off the screen at
        // once.
        w->deleteLater();
    }
    m_banners.clear();
    if (m_lite) {
        m_lite->hide();
        m_lite->deleteLater();
        m_lite = nullptr;
    }
    SectionBannerInput input;
    input.usageBar = !sub.manual && !m_underCarousel;
    input.announceText = sub.manual ? QString() : sectionAnnounce(sub);
    input.announceUrl = sub.params.text(QStringLiteral("announce-url"));
    // The support link is preferred; the web link is used only when there is no support link.
    input.noticeUrl = sub.supportUrl ? sub.supportUrl : sub.webUrl;
    m_banners = sectionBanners(m_app, sub, input, m_body);
    for (QWidget *w : std::as_const(m_banners))
        m_bannerBox->addWidget(w);
    if (m_app->liteMode(sub)) {
        m_lite = sectionLiteLinks(m_app, sub, m_body);
        if (m_lite)
            m_liteBox->addWidget(m_lite);
    }
}

void SubscriptionSection::armMark(const Subscription &sub, qint64 nowMs)
{
    const std::optional<qint64> in = nextMarkIn(sub.userInfo, nowMs);
    const std::optional<qint64> at = in ? std::optional<qint64>(nowMs + *in) : std::nullopt;
    // Nothing to do when the mark has not moved and either a timer is already armed or there is no
    // mark at all.
    if (at == m_markAt && (m_markTimer || !at))
        return;
    m_markAt = at;
    retireMarkTimer();
    if (!at)
        return;
    // Each arming gets a new number, and the callback acts only if that number is still current.
    const quint64 armed = ++m_markArmed;
    // The guarded pointer makes the callback do nothing once the section has been destroyed.
    QPointer<SubscriptionSection> self(this);
    // A wait longer than int milliseconds is capped. When a capped timer fires early, onMark finds
    // the mark still ahead and arms again for the rest of the time.
    m_markTimer = m_app->clock()->startTimer(std::min(*in, kLongestWaitMs), [self, armed] {
        // A retired timer still waiting for its release does nothing.
        if (self && self->m_markArmed == armed)
            self->onMark();
    });
}

void SubscriptionSection::retireMarkTimer()
{
    // Bumping the number disarms the old callback even before the old timer is destroyed.
    ++m_markArmed;
    if (!m_markTimer)
        return;
    // Later: it may be the timer whose action is running.
    std::shared_ptr<Clock::Timer> old(std::move(m_markTimer));
    // The zero-delay single shot holds the last shared reference, so the timer is destroyed only
    // when that functor is released, after the current action has returned.
    QTimer::singleShot(0, qApp, [old] {});
}

void SubscriptionSection::onMark()
{
    retireMarkTimer();
    // Cleared so that armMark sees a changed mark and arms again.
    m_markAt.reset();
    // The subscription is looked up afresh; if it is gone, nothing is re-armed. A collapsed
    // section skips the banners but still keeps its timer running.
    for (const Subscription &s : std::as_const(m_app->subscriptions)) {
        if (s.id == m_id) {
            if (m_expanded)
                placeBanners(s);
            else
                armMark(s, m_app->clock()->nowMs());
            return;
        }
    }
}

std::optional<Server> SubscriptionSection::serverOfRow(int row) const
{
    const ServerRowModel *model = m_rows->rowModel();
    // Row numbers from keys or assistive tools can fall outside the rows that exist now.
    if (row < 0 || row >= model->rowCount())
        return std::nullopt;
    // The controller's own server: the row may be a turn of the loop behind.
    const QString id = model->server(row).id();
    for (const Subscription &s : std::as_const(m_app->subscriptions)) {
        if (s.id != m_id)
            continue;
        for (const Server &server : s.servers) {
            if (server.id() == id)
                return server;
        }
    }
    return std::nullopt;
}

void SubscriptionSection::onRowTapped(int row)
{
    const auto server = serverOfRow(row);
    if (!server)
        return;
    // The controller's server, not the model's copy, is the one selected.
    fireAndForget(m_app->select(*server, m_id), "server pick");
}

void SubscriptionSection::onSettingsTapped(int row)
{
    const auto server = serverOfRow(row);
    if (!server)
        return;
    // The latency is the one the row showed when it was tapped, read from the model.
    const std::optional<qint64> ping = m_rows->rowModel()->row(row).ping;
    fireAndForget(openServerSettings(this, m_app, *server, m_id, ping), "server settings");
}

} // namespace kiv
