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

#include <algorithm>
#include <cmath>

namespace kiv {

namespace {

constexpr double kSlop = 8;
// Slower than this (pixels per second) a release settles on the nearest page.
constexpr double kFlingVelocity = 20;

} // namespace

SubscriptionCarousel::SubscriptionCarousel(AppController *app, QWidget *parent)
    : QWidget(parent), m_app(app), m_dots(new CarouselDots(this))
{
    setAttribute(Qt::WA_AcceptTouchEvents);
    setFixedHeight(kPagerHeight + kDotsGap + CarouselDots::kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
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
    return QSize(600, kPagerHeight + kDotsGap + CarouselDots::kHeight);
}

int SubscriptionCarousel::activeIndex() const
{
    const Subscription *active = m_app->activeSub();
    if (!active)
        return 0;
    const int n = int(m_app->subscriptions.size());
    for (int i = 0; i < n; ++i)
        if (m_app->subscriptions[i].id == active->id)
            return i;
    return 0;
}

void SubscriptionCarousel::scheduleRebuild()
{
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
    cancelPointer();
    for (CarouselPage *page : m_pages) {
        page->hide();
        page->deleteLater();
    }
    m_pages.clear();
    m_ids.clear();
    const int n = int(m_app->subscriptions.size());
    for (int i = 0; i < n; ++i) {
        m_ids.append(m_app->subscriptions[i].id);
        auto *card = new SubCard(this);
        card->onTap = [this, i] { tapPage(i); };
        m_pages.append(card);
    }
    auto *add = new AddCard(this);
    add->onTap = [this, n] { tapPage(n); };
    m_pages.append(add);
    for (CarouselPage *page : m_pages)
        page->show();
    m_dots->raise();
    refresh();
    // The first controller waits for the first layout, which gives the real width.
    if (m_controller)
        layoutPager();
}

void SubscriptionCarousel::refresh()
{
    const int n = int(m_app->subscriptions.size());
    const Subscription *active = m_app->activeSub();
    const Subscription *selected = m_app->selectedSub();
    const bool connected = m_app->status.is(vpn_state::connected);
    const qint64 now = m_app->clock()->nowMs();
    for (int i = 0; i < n && i < m_pages.size(); ++i) {
        auto *card = static_cast<SubCard *>(m_pages[i]);
        const Subscription &s = m_app->subscriptions[i];
        card->setSubscription(s);
        SubCard::State state;
        state.active = active && active->id == s.id;
        state.selected = selected && selected->id == s.id;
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
    if (w <= 0)
        return;
    const double f = fractionFor(w);
    if (!m_controller || m_controller->fraction() != f) {
        // A new controller starts at the active page; making it activates nothing.
        const int k = activeIndex();
        auto next = std::make_unique<PageController>(k, f);
        connect(next.get(), &PageController::scrolled, this, &SubscriptionCarousel::onScrolled);
        connect(next.get(), &PageController::settled, this, &SubscriptionCarousel::onSettled);
        if (m_controller) {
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
    m_dots->setGeometry(0, kPagerHeight + kDotsGap, int(w), CarouselDots::kHeight);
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
            const int x = int(std::floor(left));
            page->setGeometry(x, 0, int(std::ceil(left + pw)) - x, kPagerHeight);
        }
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
    if (target < 0 || !m_controller || int(std::lround(m_controller->page())) != target)
        return;
    activateNow(target);
}

void SubscriptionCarousel::activateNow(int index)
{
    const int n = int(m_app->subscriptions.size());
    if (index < 0 || index >= n)
        return;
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

int SubscriptionCarousel::pageAt(QPointF pos) const
{
    if (pos.y() < 0 || pos.y() >= kPagerHeight)
        return -1;
    for (int i = 0; i < m_pages.size(); ++i) {
        const CarouselPage *page = m_pages[i];
        if (page->shape().translated(page->pos()).contains(pos))
            return i;
    }
    return -1;
}

void SubscriptionCarousel::press(QPointF pos, qint64 timeMs)
{
    if (pos.y() >= kPagerHeight || !m_controller)
        return;
    m_pointer = Pointer();
    m_pointer.down = true;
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
    if (!m_pointer.dragging && std::abs(pos.x() - m_pointer.start.x()) > kSlop) {
        m_pointer.dragging = true;
        if (m_pointer.pressed >= 0 && m_pointer.pressed < m_pages.size())
            m_pages[m_pointer.pressed]->setPressed(false);
        m_pointer.pressed = -1;
    }
    const qint64 dt = timeMs - m_pointer.lastTime;
    if (dt > 0)
        m_pointer.velocity = (pos.x() - m_pointer.lastPos.x()) * 1000.0 / double(dt);
    m_pointer.lastPos = pos;
    m_pointer.lastTime = timeMs;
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
        cancelPointer();
        return true;
    default:
        return QWidget::event(event);
    }
}

} // namespace kiv
