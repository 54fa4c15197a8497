/*
 * Runs a horizontal pager of one card per subscription, with an add card last at index n (the
 * subscription count). A PageController holds the scroll position. Mouse, touch, wheel and dot
 * input turn into its jumps and animations, and each scroll or settle sends page changes back
 * through onScrolled and onSettled. Scrolling onto a new subscription card, or a finished tap,
 * makes that subscription active in AppController. AppController's change signal either refreshes
 * the cards in place, when the id list is unchanged, or queues a rebuild of every page.
 */
#include "features/subscription/presentation/subscription_carousel.h"

#include "app_controller.h"
#include "core/async.h"
#include "features/subscription/presentation/add_sheet.h"
#include "features/subscription/presentation/carousel_dots.h"
#include "features/subscription/presentation/carousel_pages.h"
#include "features/subscription/presentation/page_controller.h"

#include <QMouseEvent>
#include <QPointer>
#include <QTimer>
#include <QTouchEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <utility>

namespace kiv {

namespace {

// Horizontal movement in pixels before a press becomes a drag and stops counting as a tap.
constexpr double kSlop = 8;
// Slower than this (pixels per second) a release settles on the nearest page.
constexpr double kFlingVelocity = 20;
// A pointer held still this long (milliseconds) before its release has no speed left.
constexpr qint64 kHoldMs = 80;
// One notch of a mouse wheel.
constexpr int kNotch = 120;

} // namespace

SubscriptionCarousel::SubscriptionCarousel(AppController *app, QWidget *parent)
    : QWidget(parent), m_app(app), m_dots(new CarouselDots(this))
{
    setAttribute(Qt::WA_AcceptTouchEvents);
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // No haptic by default; calls go through this member, so it must always hold a callable.
    m_haptic = [] {};
    m_addAction = [this] { fireAndForget(showAddSheet(this, m_app), "add sheet"); };
    connect(app, &AppController::changed, this, [this] {
        QList<QString> ids;
        for (const auto &s : m_app->subscriptions)
            ids.append(s.id);
        if (ids == m_ids)
            refresh();
        else
            scheduleRebuild();
    });
    rebuild();
}

SubscriptionCarousel::~SubscriptionCarousel() = default;

double SubscriptionCarousel::fractionFor(double width)
{
    // Wide windows show several cards at about 360 px each. For example, a width of 900 gives 0.4,
    // and 1400 gives 0.257, which clamps to 0.3.
    if (width > 620)
        return std::clamp(360.0 / width, 0.3, 0.9);
    return 0.92;
}

bool SubscriptionCarousel::padsEnds(double width)
{
    return width <= 620;
}

QSize SubscriptionCarousel::sizeHint() const
{
    return QSize(600, kHeight);
}

int SubscriptionCarousel::activeIndex() const
{
    const Subscription *active = m_app->activeSub();
    if (!active)
        return 0;
    // Falls back to the first page when nothing is active or the active id is not in the list.
    const int n = int(m_app->subscriptions.size());
    for (int i = 0; i < n; ++i)
        if (m_app->subscriptions[i].id == active->id)
            return i;
    return 0;
}

void SubscriptionCarousel::scheduleRebuild()
{
    // Several changes before the queued call share one rebuild.
    if (m_rebuildQueued)
        return;
    m_rebuildQueued = true;
    // Not now: the change may come from inside a tap on a page about to go.
    QTimer::singleShot(0, this, [this] {
        m_rebuildQueued = false;
        rebuild();
    });
}

void SubscriptionCarousel::rebuild()
{
    // The pointer's pressed index points into the pages about to be dropped.
    cancelPointer();
    for (CarouselPage *page : m_pages) {
        page->hide();
        // deleteLater instead of delete, because the tap that led here may still be running inside
        // the page.
        page->deleteLater();
    }
    m_pages.clear();
    m_ids.clear();
    const int n = int(m_app->subscriptions.size());
    for (int i = 0; i < n; ++i) {
        m_ids.append(m_app->subscriptions[i].id);
        auto *card = new SubCard(this);
        // Each card keeps its own index, which stays right because any change to the id list
        // rebuilds every page.
        card->onTap = [this, i] { tapPage(i); };
        m_pages.append(card);
    }
    auto *add = new AddCard(this);
    add->onTap = [this, n] { tapPage(n); };
    m_pages.append(add);
    for (CarouselPage *page : m_pages)
        page->show();
    // New pages stack above older widgets, so the dots are raised back above them.
    m_dots->raise();
    refresh();
    // The first controller waits for the first layout, which gives the real width.
    if (m_controller) {
        layoutPager();
        // Added, removed or moved cards: the page shown before may now be
        // another subscription's, so the pager goes to the active one.
        showActive();
    }
}

void SubscriptionCarousel::showActive()
{
    m_controller->stopAnimation();
    m_tapTarget = -1;
    // Stops onScrolled from making the jump's page active; the active card is already the target.
    m_placing = true;
    m_controller->jumpTo(activeIndex());
    m_placing = false;
    // Records the landing page, so the next scroll reports only a real change.
    m_lastReported = int(std::lround(m_controller->page()));
    placePages();
}

void SubscriptionCarousel::refresh()
{
    const int n = int(m_app->subscriptions.size());
    const Subscription *active = m_app->activeSub();
    const Subscription *selected = m_app->selectedSub();
    const bool connected = m_app->status.is(vpn_state::connected);
    const qint64 now = m_app->clock()->nowMs();
    // Cards are the first n pages, so the cast holds. The bound on pages covers a change whose
    // rebuild is still queued.
    for (int i = 0; i < n && i < m_pages.size(); ++i) {
        auto *card = static_cast<SubCard *>(m_pages[i]);
        const Subscription &s = m_app->subscriptions[i];
        card->setSubscription(s);
        SubCard::State state;
        state.active = active && active->id == s.id;
        state.selected = selected && selected->id == s.id;
        // Only the selected card can show as connected.
        state.connected = connected && state.selected;
        state.nowMs = now;
        card->setState(state);
    }
    m_dots->setDots(n, activeIndex());
    placePages();
}

void SubscriptionCarousel::layoutPager()
{
    const double w = width();
    // Before the first layout there is no width, so no controller is made yet.
    if (w <= 0)
        return;
    const double f = fractionFor(w);
    // A changed page fraction needs a new controller. A resize that keeps the fraction only
    // updates the viewport.
    if (!m_controller || m_controller->fraction() != f) {
        // A new controller starts at the active page; making it activates nothing.
        const int k = activeIndex();
        auto next = std::make_unique<PageController>(k, f);
        connect(next.get(), &PageController::scrolled, this, &SubscriptionCarousel::onScrolled);
        connect(next.get(), &PageController::settled, this, &SubscriptionCarousel::onSettled);
        if (m_controller) {
            // The old controller is cut off from this widget first, so its last signals cannot
            // reach onScrolled or onSettled.
            m_controller->disconnect(this);
            m_controller->stopAnimation();
            m_controller.release()->deleteLater();
        }
        m_controller = std::move(next);
        m_lastReported = k;
        m_tapTarget = -1;
        ++m_made;
    }
    m_controller->setViewport(w, int(m_pages.size()), padsEnds(w));
    m_dots->setGeometry(0, kPagerTop + kPagerHeight + kDotsGap, int(w), CarouselDots::kHeight);
    placePages();
}

void SubscriptionCarousel::placePages()
{
    const int n = int(m_pages.size()) - 1;
    const int k = activeIndex();
    const bool attached = m_controller && m_controller->hasViewport();
    double from = k;
    if (attached) {
        from = m_controller->page();
        // An active card the pager cannot reach is still the one drawn in full.
        if (k < n && k > m_controller->maxPage() + 1e-9)
            from = k;
    }
    const double pw = attached ? m_controller->pageWidth() : 0;
    for (int i = 0; i < m_pages.size(); ++i) {
        CarouselPage *page = m_pages[i];
        if (attached) {
            const double left = m_controller->pageLeft(i);
            // The left edge is floored and the right edge rounded up, so fractional positions
            // leave no gap between pages.
            const int x = int(std::floor(left));
            // Taller than the card by the room its shadow needs.
            page->setGeometry(x, kPagerTop - CarouselPage::kShadowTop, int(std::ceil(left + pw)) - x,
                              CarouselPage::kShadowTop + kPagerHeight + CarouselPage::kShadowBottom);
        }
        // The distance from the current scroll position drives each page's look. Before a viewport
        // exists, pages are measured from the active index and keep their geometry.
        page->setDistance(std::abs(from - i));
    }
}

void SubscriptionCarousel::resizeEvent(QResizeEvent *)
{
    layoutPager();
}

void SubscriptionCarousel::onScrolled()
{
    placePages();
    if (m_placing)
        return;
    // The nearest page counts. For example, 1.4 stays on page 1 and 1.6 reports page 2. The add
    // card and any index out of range report nothing.
    const int r = int(std::lround(m_controller->page()));
    if (r == m_lastReported)
        return;
    m_lastReported = r;
    const int n = int(m_app->subscriptions.size());
    if (r < 0 || r >= n)
        return;
    m_haptic();
    m_app->setActiveSub(m_app->subscriptions[r].id);
}

void SubscriptionCarousel::onSettled()
{
    const int target = m_tapTarget;
    m_tapTarget = -1;
    // A drag or a new press clears the tap target, and a settle short of the target does nothing,
    // so only a finished tap animation activates a card.
    if (target < 0 || !m_controller || int(std::lround(m_controller->page())) != target)
        return;
    activateNow(target);
}

void SubscriptionCarousel::activateNow(int index)
{
    const int n = int(m_app->subscriptions.size());
    if (index < 0 || index >= n)
        return;
    // Set even when the card is already active, so the next scroll does not report it again.
    m_lastReported = index;
    const Subscription *active = m_app->activeSub();
    const QString id = m_app->subscriptions[index].id;
    if (active && active->id == id)
        return;
    m_haptic();
    m_app->setActiveSub(id);
}

void SubscriptionCarousel::tapPage(int index)
{
    const int n = int(m_app->subscriptions.size());
    if (index < 0 || index > n)
        return;
    if (index == n) {
        // The function is copied before the call, so the running call does not depend on the
        // member staying the same.
        const auto action = m_addAction;
        action();
        return;
    }
    if (!m_controller || !m_controller->hasViewport()) {
        activateNow(index);
        return;
    }
    const double maxPage = m_controller->maxPage();
    const double target = std::min<double>(index, maxPage);
    // A card the pager cannot round to, or one already in place, becomes active at once.
    if (index > std::lround(maxPage) || std::abs(m_controller->page() - target) < 1e-9) {
        m_controller->stopAnimation();
        activateNow(index);
        return;
    }
    m_tapTarget = index;
    m_controller->animateTo(index, kTapMs, QEasingCurve::OutCubic);
}

bool SubscriptionCarousel::stepPages(int by)
{
    if (!m_controller || !m_controller->hasViewport())
        return false;
    const int n = int(m_app->subscriptions.size());
    int base = 0;
    // Steps count from where the pager is headed: a pending tap first, then a running animation's
    // end, then the rounded position.
    if (m_tapTarget >= 0) {
        base = m_tapTarget;
    } else if (m_controller->isAnimating()) {
        base = int(std::lround(m_controller->animationTarget()));
    } else {
        base = int(std::lround(m_controller->page()));
        // An active card the pager cannot reach is the one shown.
        const int k = activeIndex();
        if (k < n && k > m_controller->maxPage() + 1e-9)
            base = k;
    }
    const int target = std::clamp(base + by, 0, n);
    // Returns false when nothing moves, so the wheel event can pass on to the list below.
    if (target == base)
        return false;
    if (target == n) {
        // Towards the add card, which is shown and not tapped.
        if (m_controller->page() >= m_controller->maxPage() - 1e-9)
            return false;
        m_tapTarget = -1;
        m_controller->animateTo(n, kTapMs, QEasingCurve::OutCubic);
        return true;
    }
    tapPage(target);
    return true;
}

void SubscriptionCarousel::wheelEvent(QWheelEvent *event)
{
    const QPoint a = event->angleDelta();
    // The larger axis wins, so horizontal and vertical wheels both page.
    const int delta = std::abs(a.x()) > std::abs(a.y()) ? a.x() : a.y();
    if (delta == 0 || !m_controller) {
        event->ignore();
        return;
    }
    // A turn the other way starts counting anew.
    if ((delta > 0) != (m_wheel > 0))
        m_wheel = 0;
    m_wheel += delta;
    // Integer division keeps the remainder for the next event. For example, touchpad deltas of 40
    // step once on the third event, and a single −120 notch gives −1, which steps forward by one.
    const int notches = m_wheel / kNotch;
    if (notches == 0) {
        event->accept();
        return;
    }
    m_wheel -= notches * kNotch;
    // Turned down (or to the right) is forward.
    if (!stepPages(-notches)) {
        // Past an end the list under the carousel scrolls instead.
        m_wheel = 0;
        event->ignore();
        return;
    }
    event->accept();
}

int SubscriptionCarousel::dotAt(QPointF pos) const
{
    if (pos.y() < kPagerTop + kPagerHeight || pos.y() >= height())
        return -1;
    // Only the band below the pager can hit a dot; the dots map x in their own coordinates.
    return m_dots->dotAt(pos.x() - m_dots->x());
}

int SubscriptionCarousel::pageAt(QPointF pos) const
{
    if (pos.y() < kPagerTop || pos.y() >= kPagerTop + kPagerHeight)
        return -1;
    for (int i = 0; i < m_pages.size(); ++i) {
        const CarouselPage *page = m_pages[i];
        // The page's shape is checked in carousel coordinates. Pages are tried in order, and the
        // first hit wins.
        if (page->shape().translated(page->pos()).contains(pos))
            return i;
    }
    return -1;
}

void SubscriptionCarousel::press(QPointF pos, qint64 timeMs)
{
    if (pos.y() < kPagerTop || pos.y() >= kPagerTop + kPagerHeight || !m_controller)
        return;
    m_pointer = Pointer();
    m_pointer.down = true;
    // Remembered so that a release without a drag can snap a pager that this press stopped between
    // pages.
    m_pointer.stoppedMove = m_controller->isAnimating();
    // Touching a moving pager holds it where it is.
    m_controller->stopAnimation();
    m_tapTarget = -1;
    m_pointer.start = pos;
    m_pointer.startPage = m_controller->page();
    m_pointer.lastPos = pos;
    m_pointer.lastTime = timeMs;
    m_pointer.pressed = pageAt(pos);
    if (m_pointer.pressed >= 0)
        m_pages[m_pointer.pressed]->setPressed(true);
}

void SubscriptionCarousel::move(QPointF pos, qint64 timeMs)
{
    if (!m_pointer.down || !m_controller)
        return;
    // Only horizontal movement past the slop starts a drag, and a drag drops the pressed look, so
    // it can no longer tap.
    if (!m_pointer.dragging && std::abs(pos.x() - m_pointer.start.x()) > kSlop) {
        m_pointer.dragging = true;
        if (m_pointer.pressed >= 0 && m_pointer.pressed < m_pages.size())
            m_pages[m_pointer.pressed]->setPressed(false);
        m_pointer.pressed = -1;
    }
    const qint64 dt = timeMs - m_pointer.lastTime;
    const double dx = pos.x() - m_pointer.lastPos.x();
    if (dx != 0 && dt > 0) {
        // Speed in pixels per second. For example, 12 px in 16 ms is 750.
        m_pointer.velocity = dx * 1000.0 / double(dt);
        m_pointer.lastPos = pos;
        m_pointer.lastTime = timeMs;
    } else if (dx == 0 && dt > kHoldMs) {
        // A mouse release comes after the last move at its place: only a
        // pointer held still has lost its speed.
        m_pointer.velocity = 0;
    }
    if (m_pointer.dragging) {
        const double pw = m_controller->pageWidth();
        if (pw > 0)
            m_controller->jumpTo(m_pointer.startPage - (pos.x() - m_pointer.start.x()) / pw);
    }
}

void SubscriptionCarousel::release(QPointF pos, qint64 timeMs)
{
    if (!m_pointer.down || !m_controller)
        return;
    // The last move updates the speed and position with the release point.
    move(pos, timeMs);
    const Pointer done = m_pointer;
    m_pointer = Pointer();
    if (done.pressed >= 0 && done.pressed < m_pages.size())
        m_pages[done.pressed]->setPressed(false);
    const double pw = m_controller->pageWidth();
    if (done.dragging) {
        // Content moving left is the pager moving forward.
        const double v = -done.velocity;
        double page = m_controller->page();
        // A fling adds or subtracts half a page before rounding. For example, 1.2 flung forward
        // becomes 1.7, which rounds to 2. A slow release rounds 1.2 to 1.
        if (v > kFlingVelocity)
            page += 0.5;
        else if (v < -kFlingVelocity)
            page -= 0.5;
        m_controller->animateTo(std::round(page), kSnapMs, QEasingCurve::OutCubic);
        return;
    }
    if (done.stoppedMove && pw > 0)
        m_controller->animateTo(std::round(m_controller->page()), kSnapMs, QEasingCurve::OutCubic);
    const int hit = pageAt(pos);
    // A tap counts only when the release lands on the same page that was pressed.
    if (hit >= 0 && hit == done.pressed)
        tapPage(hit);
}

void SubscriptionCarousel::cancelPointer()
{
    if (m_pointer.pressed >= 0 && m_pointer.pressed < m_pages.size())
        m_pages[m_pointer.pressed]->setPressed(false);
    m_pointer = Pointer();
}

void SubscriptionCarousel::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    // A press on a dot is tracked apart from the pager. press ignores it, since the dots lie below
    // the pager band.
    m_dotPressed = dotAt(event->position());
    press(event->position(), qint64(event->timestamp()));
}

void SubscriptionCarousel::mouseMoveEvent(QMouseEvent *event)
{
    move(event->position(), qint64(event->timestamp()));
}

void SubscriptionCarousel::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    const int dot = std::exchange(m_dotPressed, -1);
    if (dot >= 0 && dot == dotAt(event->position())) {
        // The dot's index is the page it taps.
        tapPage(dot);
        return;
    }
    release(event->position(), qint64(event->timestamp()));
}

bool SubscriptionCarousel::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd: {
        auto *touch = static_cast<QTouchEvent *>(event);
        if (touch->points().isEmpty())
            return true;
        // Only the first touch point drives the pager. An event with no points is still taken, so
        // it does not fall through to mouse handling.
        const QPointF pos = touch->points().first().position();
        const qint64 t = qint64(touch->timestamp());
        if (event->type() == QEvent::TouchBegin)
            press(pos, t);
        else if (event->type() == QEvent::TouchUpdate)
            move(pos, t);
        else
            release(pos, t);
        event->accept();
        return true;
    }
    case QEvent::TouchCancel:
        // A cancelled touch clears the pressed look and state without a tap or a snap.
        cancelPointer();
        return true;
    default:
        return QWidget::event(event);
    }
}

} // namespace kiv
