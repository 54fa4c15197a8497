#pragma once
// The pager of subscription cards above the server list.
#include <QList>
#include <QPointF>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

namespace kiv {

class AppController;
class CarouselDots;
class CarouselPage;
class PageController;

class SubscriptionCarousel : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kPagerHeight = 120;
    static constexpr int kDotsGap = 12;
    static constexpr int kTapMs = 320;
    static constexpr int kSnapMs = 300;
    // The cards' top inside the carousel: above them is room for their shadow.
    static constexpr int kPagerTop = 8;
    // Past the card's bottom: the gap, the dots and the rest of the shadow's room.
    static constexpr int kBelowPager = 24;
    static constexpr int kHeight = kPagerTop + kPagerHeight + kBelowPager;

    explicit SubscriptionCarousel(AppController *app, QWidget *parent = nullptr);
    ~SubscriptionCarousel() override;

    // The share of the width one page takes, for a carousel `width` wide.
    static double fractionFor(double width);
    // Whether the first and last pages can be centred at that width.
    static bool padsEnds(double width);

    // None before the first layout.
    PageController *pageController() const { return m_controller.get(); }
    // How many page controllers were made so far.
    int controllersMade() const { return m_made; }
    // The subscription cards in display order, then the add card.
    QList<CarouselPage *> pages() const { return m_pages; }
    CarouselDots *dots() const { return m_dots; }
    // The position of the active subscription in the list (0 when none).
    int activeIndex() const;

    // What a tap on page `index` does (cards, add card; also their keys).
    void tapPage(int index);
    // Moves `by` pages from the one shown or being moved to, as a tap on that
    // page would; false when that is past an end.
    bool stepPages(int by);

    // The selection click on page changes; a no-op on the desktop.
    void setHaptic(std::function<void()> haptic) { m_haptic = std::move(haptic); }
    // What the add card opens; the add sheet unless replaced.
    void setAddAction(std::function<void()> action) { m_addAction = std::move(action); }

    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    bool event(QEvent *event) override;

private:
    void scheduleRebuild();
    void rebuild();
    void refresh();
    void layoutPager();
    void placePages();
    void onScrolled();
    void onSettled();
    void activateNow(int index);
    void showActive();
    int dotAt(QPointF pos) const;
    int pageAt(QPointF pos) const;

    void press(QPointF pos, qint64 timeMs);
    void move(QPointF pos, qint64 timeMs);
    void release(QPointF pos, qint64 timeMs);
    void cancelPointer();

    AppController *m_app;
    std::unique_ptr<PageController> m_controller;
    int m_made = 0;
    int m_lastReported = 0;
    int m_tapTarget = -1;
    QList<QString> m_ids;
    QList<CarouselPage *> m_pages;
    CarouselDots *m_dots;
    bool m_rebuildQueued = false;
    // Set while the pager is placed by the carousel itself, which activates nothing.
    bool m_placing = false;
    int m_wheel = 0;
    int m_dotPressed = -1;
    std::function<void()> m_haptic;
    std::function<void()> m_addAction;

    struct Pointer
    {
        bool down = false;
        bool dragging = false;
        bool stoppedMove = false;
        QPointF start;
        double startPage = 0;
        int pressed = -1;
        QPointF lastPos;
        qint64 lastTime = 0;
        double velocity = 0; // pixels per second, positive to the right
    } m_pointer;
};

} // namespace kiv
