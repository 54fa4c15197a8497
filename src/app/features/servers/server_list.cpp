/*
 * Builds the home list inside a scroll area: remote cards at the top, then either a carousel
 * followed by the active subscription's section (when there are at least two subscriptions and one
 * is active), or one section per subscription, with 16-pixel gaps between them. The controller's
 * changed signal schedules one rebuild per loop turn. A rebuild recreates section widgets only
 * when the structure key changes; otherwise it just refreshes each section with its subscription.
 * An application-wide event filter repaints the content when a section moves, resizes, shows or
 * hides, and turns a left-button drag from the scroll top into a pull-to-refresh.
 */
#include "features/servers/server_list.h"

#include "app_controller.h"
#include "core/theme/card_look.h"
#include "core/widgets/busy_circle.h"
#include "core/widgets/thin_scroll_bar.h"
#include "features/remote/presentation/remote_cards.h"
#include "features/servers/subscription_section.h"
#include "features/subscription/presentation/subscription_carousel.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace kiv {

// The scrolled content. It paints the section cards under the sections, so
// that a card's shadow may fall outside the section's own rectangle.
class ServerList::Content : public QWidget
{
public:
    // Created without a parent; setWidget on the scroll area later makes it the scroll area's
    // content.
    explicit Content(ServerList *list) : QWidget(nullptr), m_list(list) {}

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRect exposed = event->rect();
        for (SubscriptionSection *s : m_list->m_sections) {
            if (!s->isVisible())
                continue;
            const QRect card = s->geometry();
            // A 60-pixel margin around the card covers its shadow's reach, so sections whose grown
            // card misses the exposed rectangle are not painted at all.
            if (!card.adjusted(-60, -60, 60, 60).intersects(exposed))
                continue;
            paintCard(p, QRectF(card), exposed, premiumCard(this));
        }
    }

private:
    // A shadow image as tall as a 5,000-row card would not fit in memory; a
    // tall card's shadow is drawn from a short one, its ends at the card's
    // ends and its uniform middle repeated over the visible part only.
    static void paintCard(QPainter &p, const QRectF &card, const QRect &exposed, BoxDecoration box)
    {
        constexpr double kSlice = 400;
        // Cards up to 800 pixels tall are painted whole by paintBox; only taller cards get the
        // split shadow.
        if (box.shadow && card.height() > 2 * kSlice) {
            const BoxShadow shadow = *box.shadow;
            // The shadow is removed from the copy so that the paintBox call at the end draws only
            // the body, not a full-height shadow.
            box.shadow.reset();
            const QRectF top(card.left(), card.top(), card.width(), kSlice);
            const QRectF bottom(card.left(), card.bottom() - kSlice, card.width(), kSlice);
            p.save();
            // Only the upper half of the top slice is kept, where the rounded corners fall, plus
            // 100 pixels of spill above and to the sides; the bottom clip below mirrors it.
            p.setClipRect(QRectF(card.left() - 100, card.top() - 100, card.width() + 200, kSlice / 2 + 100));
            paintShadow(p, top, box.radius, shadow);
            p.setClipRect(QRectF(card.left() - 100, card.bottom() - kSlice / 2, card.width() + 200, kSlice / 2 + 100));
            paintShadow(p, bottom, box.radius, shadow);
            // Bands are drawn only over the exposed area widened by half a slice each way, and
            // never inside the top or bottom 200 pixels already covered.
            const double from = std::max(card.top() + kSlice / 2, double(exposed.top()) - kSlice / 2);
            const double to = std::min(card.bottom() - kSlice / 2, double(exposed.bottom()) + kSlice / 2);
            const double step = kSlice / 2;
            // The first band snaps down to a 200-pixel grid anchored at card.top + 200, so bands
            // land in the same places whatever is exposed. Example: card top 0, exposed top 1000:
            // from = max(200, 800) = 800, floor(600 / 200) = 3, so y starts at 800.
            for (double y = card.top() + kSlice / 2 + std::floor((from - card.top() - kSlice / 2) / step) * step;
                 y < to; y += step) {
                const double end = std::min(y + step, card.bottom() - kSlice / 2);
                p.setClipRect(QRectF(card.left() - 100, y, card.width() + 200, end - y));
                // A 400-tall shadow starts 100 pixels above its 200-pixel band, so its rounded
                // ends lie outside the clip and only its uniform middle is drawn.
                paintShadow(p, QRectF(card.left(), y - kSlice / 4, card.width(), kSlice), box.radius, shadow);
            }
            p.restore();
        }
        paintBox(p, card, box);
    }

    ServerList *m_list;
};

ServerList::ServerList(AppController *app, QWidget *parent) : QWidget(parent), m_app(app)
{
    setObjectName(QStringLiteral("ServerList"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("listScroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_scroll->setAutoFillBackground(false);
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    m_scroll->verticalScrollBar()->setSingleStep(24);
    useThinScrollBar(m_scroll);
    // The content holds a layout whose index 0 is the remote cards and whose last item is the
    // stretch; rebuild inserts the carousel, sections and gaps between them.
    m_content = new Content(this);
    m_content->setAutoFillBackground(false);
    m_box = new QVBoxLayout(m_content);
    m_box->setContentsMargins(m_padding);
    m_box->setSpacing(0);
    m_remote = new RemoteCards(app, m_content);
    m_box->addWidget(m_remote);
    m_box->addStretch(1);
    m_scroll->setWidget(m_content);
    // Transparent: the home screen's page background shows through.
    m_content->setAutoFillBackground(false);
    outer->addWidget(m_scroll);

    // A child of the list, not of the content, so it stays in place while the content scrolls;
    // hidden until a pull starts.
    m_indicator = new BusyCircle(40, 22, 2.0, this);
    m_indicator->setObjectName(QStringLiteral("refreshIndicator"));
    m_indicator->setDisc(true);
    m_indicator->setSpinning(false);
    m_indicator->hide();

    // Installed on the whole application because section moves and mouse events inside the
    // viewport are delivered to those child widgets, not to the list.
    qApp->installEventFilter(this);
    connect(app, &AppController::changed, this, &ServerList::schedule);
    rebuild();
}

ServerList::~ServerList()
{
    qApp->removeEventFilter(this);
}

void ServerList::setPadding(const QMargins &padding)
{
    m_padding = padding;
    applyPadding();
}

void ServerList::applyPadding()
{
    // While the refresh indicator shows, the content moves down under it
    // rather than the indicator covering the first card.
    m_box->setContentsMargins(m_padding + QMargins(0, m_pullRoom, 0, 0));
}

void ServerList::setPullRoom(int room)
{
    // Negative room becomes 0; an unchanged value skips the relayout.
    room = std::max(0, room);
    if (room == m_pullRoom)
        return;
    m_pullRoom = room;
    applyPadding();
}

void ServerList::schedule()
{
    if (m_pending)
        return;
    m_pending = true;
    // One update per turn of the loop, and never under a click still running.
    QTimer::singleShot(0, this, [this] {
        // If flush already rebuilt, m_pending is false and the timer does nothing.
        if (m_pending)
            rebuild();
    });
}

void ServerList::flush()
{
    if (m_pending)
        rebuild();
}

void ServerList::rebuild()
{
    m_pending = false;
    struct Wanted
    {
        QString id;
        bool underCarousel;
    };
    QList<Wanted> wanted;
    // The active subscription matters only to a carousel; finding it may walk every server.
    const Subscription *active = m_app->subscriptions.size() >= 2 ? m_app->activeSub() : nullptr;
    const bool carousel = active != nullptr;
    if (carousel) {
        wanted.append({active->id, true});
    } else {
        for (const Subscription &s : std::as_const(m_app->subscriptions))
            wanted.append({s.id, false});
    }
    // The key is "c" or "p" followed by each wanted id after a separator character; for example,
    // subscriptions a and b with b active give "c", separator, "b". An equal key means the same
    // widgets can be kept.
    QString structure = carousel ? QStringLiteral("c") : QStringLiteral("p");
    for (const Wanted &w : wanted)
        structure += QChar(0x1F) + w.id;

    const bool rebuilt = structure != m_structure;
    if (rebuilt) {
        m_structure = structure;
        for (QWidget *w : std::as_const(m_gaps)) {
            m_box->removeWidget(w);
            // Deletion is deferred to the event loop with deleteLater.
            w->deleteLater();
        }
        m_gaps.clear();
        for (SubscriptionSection *s : std::as_const(m_sections)) {
            m_box->removeWidget(s);
            // Hidden now so it vanishes at once; the Hide event also reaches the filter and
            // repaints the cards behind.
            s->hide();
            s->deleteLater();
        }
        m_sections.clear();
        // The carousel is created once and kept across structure changes for as long as carousel
        // mode lasts.
        if (carousel && !m_carousel) {
            m_carousel = new SubscriptionCarousel(m_app, m_content);
            m_carousel->setObjectName(QStringLiteral("carousel"));
            m_box->insertWidget(1, m_carousel);
        } else if (!carousel && m_carousel) {
            m_box->removeWidget(m_carousel);
            m_carousel->hide();
            m_carousel->deleteLater();
            m_carousel = nullptr;
        }
        // Insertion starts after the remote cards, and after the carousel when there is one.
        int at = m_carousel ? 2 : 1;
        auto gap = [&] {
            auto *g = new QWidget(m_content);
            g->setFixedHeight(16);
            m_box->insertWidget(at++, g);
            m_gaps.append(g);
        };
        // One gap separates the carousel from its section; a section under the carousel gets no
        // gap after it, every other section does.
        if (m_carousel)
            gap();
        for (const Wanted &w : wanted) {
            auto *s = new SubscriptionSection(m_app, w.id, w.underCarousel, m_content);
            m_box->insertWidget(at++, s);
            m_sections.append(s);
            if (!w.underCarousel)
                gap();
        }
    }
    // Runs on every rebuild: each section is matched to its subscription by id, and a section
    // whose id is no longer found is left unrefreshed.
    for (SubscriptionSection *s : std::as_const(m_sections)) {
        for (const Subscription &sub : std::as_const(m_app->subscriptions)) {
            if (sub.id == s->subscriptionId()) {
                s->refresh(sub);
                break;
            }
        }
    }
    // Cards move with their sections (see the filter); a redraw of every
    // row on every change would cost a frame with thousands of servers.
    if (rebuilt)
        m_content->update();
}

bool ServerList::insideList(QObject *watched) const
{
    auto *w = qobject_cast<QWidget *>(watched);
    // Only the viewport and its descendants count, and only while the list is visible, so presses
    // on other screens or dialogs never arm a pull.
    return w && (w == m_scroll->viewport() || m_scroll->viewport()->isAncestorOf(w)) && isVisible();
}

bool ServerList::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type t = event->type();
    // A section's card and shadow are painted by the content behind it.
    if (t == QEvent::Move || t == QEvent::Resize || t == QEvent::Show || t == QEvent::Hide) {
        // Only sections that are direct children of the content repaint it; the event is never
        // consumed.
        if (watched->parent() == m_content && qobject_cast<SubscriptionSection *>(watched))
            m_content->update();
        return false;
    }
    if (t != QEvent::MouseButtonPress && t != QEvent::MouseMove && t != QEvent::MouseButtonRelease)
        return false;
    // Moves and releases are ignored unless a press armed a pull.
    if (!m_pullArmed && t != QEvent::MouseButtonPress)
        return false;
    if (!insideList(watched))
        return false;
    auto *me = static_cast<QMouseEvent *>(event);
    if (t == QEvent::MouseButtonPress) {
        m_pulling = false;
        // Armed only for the left button with the list scrolled to the very top.
        m_pullArmed = me->button() == Qt::LeftButton && m_scroll->verticalScrollBar()->value() == 0;
        m_pullStartY = me->globalPosition().y();
        return false;
    }
    const double dy = me->globalPosition().y() - m_pullStartY;
    if (t == QEvent::MouseMove) {
        // An 8-pixel threshold keeps a tap's jitter from starting a pull; once pulling, every move
        // is consumed so rows never see the drag.
        if (!m_pulling && dy > 8)
            m_pulling = true;
        if (m_pulling) {
            // Dragging back above the start clamps to 0.
            m_pulled = std::max(0.0, dy);
            // During a refresh the indicator stays at its full position.
            if (!m_refreshRunning)
                placeIndicator(m_pulled);
            return true;
        }
        return false;
    }
    // Release: a pull far enough refreshes; the row under it is not tapped.
    m_pullArmed = false;
    if (!m_pulling)
        return false;
    m_pulling = false;
    // With kPullDistance 72, a pull of 80 starts a refresh, while a pull of 50 hides the indicator
    // again.
    if (m_pulled >= kPullDistance)
        startRefresh();
    else if (!m_refreshRunning)
        hideIndicator();
    // Consumed so the row under the pointer is not tapped.
    return true;
}

void ServerList::placeIndicator(double pulled)
{
    // share runs 0 to 1; the indicator slides from fully above the top edge down to 80 pixels
    // lower and its arc reaches 270 degrees. Example: pulled 36 gives share 0.5, 40 pixels down
    // and 135 degrees.
    const double share = std::min(1.0, pulled / kPullDistance);
    m_indicator->move((width() - m_indicator->width()) / 2, int(-m_indicator->height() + share * (40 + 40)));
    m_indicator->setAngle(share * 270);
    m_indicator->show();
    m_indicator->raise();
    // The content starts 8 pixels below the indicator's bottom, counted beyond the top padding;
    // while the indicator is mostly above the edge the result is negative and setPullRoom clamps
    // it to 0.
    setPullRoom(m_indicator->geometry().bottom() + 1 + 8 - m_padding.top());
}

void ServerList::hideIndicator()
{
    m_indicator->hide();
    setPullRoom(0);
}

void ServerList::resizeEvent(QResizeEvent *)
{
    // Re-centres horizontally after a width change, keeping the current pull or the full position
    // while refreshing.
    if (m_indicator->isVisible())
        placeIndicator(m_refreshRunning ? kPullDistance : m_pulled);
}

void ServerList::startRefresh()
{
    // A second pull during a refresh starts nothing.
    if (m_refreshRunning)
        return;
    m_refreshRunning = true;
    placeIndicator(kPullDistance);
    m_indicator->setSpinning(true);
    fireAndForget(runRefresh(), "pull to refresh");
}

QCoro::Task<> ServerList::runRefresh()
{
    // The list may be destroyed while the refresh is awaited; the guard stops the code after it
    // from touching a deleted object.
    QPointer<ServerList> self(this);
    QPointer<AppController> app(m_app);
    try {
        co_await app->refreshAll();
    } catch (...) {
        // The refresh reports its own failures; the indicator still stops.
    }
    if (!self)
        co_return;
    m_refreshRunning = false;
    m_indicator->setSpinning(false);
    hideIndicator();
}

} // namespace kiv
