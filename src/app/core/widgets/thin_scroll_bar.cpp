/*
 * Gives an area's vertical scroll bar a style sheet built from the palette's border colour. An
 * event filter object, parented to the bar so it lives and dies with it, keeps that sheet current.
 */
#include "core/widgets/thin_scroll_bar.h"

#include "core/theme/app_colors.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QScrollBar>

namespace kiv {

namespace {

void restyle(QScrollBar *bar)
{
    const QColor c = AppColors::of(bar).border;
    const QString sheet =
        QStringLiteral("QScrollBar:vertical { background: transparent; width: 8px; margin: 2px; }"
                       "QScrollBar::handle:vertical { background: rgba(%1,%2,%3,%4); border-radius: 2px;"
                       " min-height: 32px; }"
                       "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
                       "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }")
            .arg(c.red())
            .arg(c.green())
            .arg(c.blue())
            .arg(c.alphaF(), 0, 'f', 3);
    // Comparing first ends a loop: setting a sheet sends StyleChange, the filter answers by
    // calling here again, and an equal sheet stops there.
    if (bar->styleSheet() != sheet)
        bar->setStyleSheet(sheet);
}

class ThinBarStyler : public QObject
{
public:
    explicit ThinBarStyler(QScrollBar *bar) : QObject(bar), m_bar(bar) { bar->installEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // A style sheet of its own sends StyleChange too: restyle() sets it only when it differs.
        if (watched == m_bar && (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange ||
                                 event->type() == QEvent::Show))
            restyle(m_bar);
        // Returns false, so the bar still handles every event itself.
        return false;
    }

private:
    QScrollBar *m_bar;
};

} // namespace

void useThinScrollBar(QAbstractScrollArea *area)
{
    QScrollBar *bar = area->verticalScrollBar();
    // One styler per bar: a second call on the same area finds the first one and returns.
    if (bar->findChild<ThinBarStyler *>(QString(), Qt::FindDirectChildrenOnly))
        return;
    new ThinBarStyler(bar);
    restyle(bar);
}

} // namespace kiv
