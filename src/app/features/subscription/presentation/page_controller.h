#pragma once
// The position of a horizontal pager, in pages: where it is, how far it can
// go for a width, and its animated moves. The view draws from it and feeds it
// drags; it knows nothing of what the pages hold.
#include <QEasingCurve>
#include <QObject>
#include <QVariantAnimation>

namespace kiv {

class PageController : public QObject
{
    Q_OBJECT
public:
    PageController(int initialPage, double fraction, QObject *parent = nullptr);

    int initialPage() const { return m_initialPage; }
    double fraction() const { return m_fraction; }

    // The view's width and page count. Padded ends let the first and the last
    // page be centred; otherwise the first page sits at the left edge and the
    // last one ends at the right edge. The position is clamped without a step.
    void setViewport(double width, int pageCount, bool padEnds);
    bool hasViewport() const { return m_width > 0 && m_count > 0; }
    double viewportWidth() const { return m_width; }
    double pageWidth() const { return m_width * m_fraction; }
    // The largest page the pager can reach (fractional when unpadded).
    double maxPage() const;

    // The current fractional page (the initial page until a viewport is set).
    double page() const { return m_page; }
    // The left edge of page `index` in the view.
    double pageLeft(int index) const;

    // A step by the user or a test: moves at once (clamped) and reports it.
    void jumpTo(double page);
    // Moves over `ms` along `curve`, reporting every step.
    void animateTo(double page, int ms, QEasingCurve curve = QEasingCurve::OutCubic);
    void stopAnimation();
    bool isAnimating() const { return m_anim.state() == QAbstractAnimation::Running; }
    // The running move, for tests that step it with setCurrentTime.
    QVariantAnimation *animation() { return &m_anim; }
    // The page the running move ends at.
    double animationTarget() const { return m_target; }

Q_SIGNALS:
    // Every change of position by a step or a move.
    void scrolled();
    // A move ran to its end.
    void settled();

private:
    double clamp(double page) const;
    void moveTo(double page);

    int m_initialPage;
    double m_fraction;
    double m_width = 0;
    int m_count = 0;
    bool m_padEnds = true;
    double m_page;
    double m_target = 0;
    QVariantAnimation m_anim;
};

} // namespace kiv
