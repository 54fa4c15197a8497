/*
 * Keeps the pager's fractional position and clamps it to the range the viewport allows, reporting
 * each change through scrolled. Animated moves drive the same moveTo from a QVariantAnimation, so
 * steps and moves share one path and one clamp, and the animation's finished signal is forwarded
 * as settled.
 */
#include "features/subscription/presentation/page_controller.h"

#include <QSignalBlocker>

#include <algorithm>
#include <cmath>

namespace kiv {

PageController::PageController(int initialPage, double fraction, QObject *parent)
    : QObject(parent), m_initialPage(initialPage), m_fraction(fraction), m_page(initialPage)
{
    connect(&m_anim, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) { moveTo(v.toDouble()); });
    connect(&m_anim, &QVariantAnimation::finished, this, &PageController::settled);
}

void PageController::setViewport(double width, int pageCount, bool padEnds)
{
    m_width = width;
    m_count = pageCount;
    m_padEnds = padEnds;
    // With no width or no pages yet, the position is kept as it is.
    if (hasViewport())
        m_page = clamp(m_page);
}

double PageController::maxPage() const
{
    if (!hasViewport())
        return std::max(0, m_count - 1);
    if (m_padEnds)
        return m_count - 1;
    // Unpadded, the content ends with the last page at the right edge.
    return std::max(0.0, m_count - m_width / pageWidth());
}

double PageController::pageLeft(int index) const
{
    // Padded ends shift every page by half the spare width, so the current page is centred. Width
    // 400 at fraction 0.8 gives a lead of 40.
    const double lead = m_padEnds ? (m_width - pageWidth()) / 2.0 : 0.0;
    return lead + (index - m_page) * pageWidth();
}

double PageController::clamp(double page) const
{
    return std::clamp(page, 0.0, maxPage());
}

void PageController::moveTo(double page)
{
    const double next = hasViewport() ? clamp(page) : page;
    // Exact equality means a position that does not change sends no scrolled signal.
    if (next == m_page)
        return;
    m_page = next;
    Q_EMIT scrolled();
}

void PageController::jumpTo(double page)
{
    stopAnimation();
    moveTo(page);
}

void PageController::animateTo(double page, int ms, QEasingCurve curve)
{
    stopAnimation();
    m_target = hasViewport() ? clamp(page) : page;
    // A move to the page it already stands on emits settled at once and never starts the
    // animation.
    if (m_target == m_page) {
        Q_EMIT settled();
        return;
    }
    {
        // A finished move stands at its end: new values would report a
        // position there before the move starts from here.
        const QSignalBlocker quiet(&m_anim);
        m_anim.setStartValue(m_page);
        m_anim.setEndValue(m_target);
        m_anim.setDuration(ms);
        m_anim.setEasingCurve(curve);
    }
    m_anim.start();
}

void PageController::stopAnimation()
{
    if (m_anim.state() != QAbstractAnimation::Stopped)
        m_anim.stop();
}

} // namespace kiv
