/*
 * Stacks rows vertically in one card-painted widget and puts a Divider before every row after the
 * first. Each addition re-marks which row is first and which is last, so SettingRow rows round
 * their highlight only at the card's outer corners.
 */
#include "core/widgets/row_group.h"

#include "core/theme/app_colors.h"
#include "core/theme/app_radii.h"
#include "core/theme/card_look.h"
#include "core/widgets/setting_row.h"

#include <QPainter>
#include <QVBoxLayout>

namespace kiv {

namespace {

// The 1-high gap between two rows with a half-pixel line, indented 16.
class Divider : public QWidget
{
public:
    explicit Divider(QWidget *parent) : QWidget(parent)
    {
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(AppColors::of(this).border, 0.5));
        // The y of 0.5 centres the half-pixel pen inside the 1-pixel height; the line runs from x
        // 16 to the right edge.
        p.drawLine(QPointF(16, 0.5), QPointF(width(), 0.5));
    }
};

} // namespace

RowGroup::RowGroup(const QList<QWidget *> &children, QWidget *parent) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    // One pixel inside the outline, so row highlights never cover it.
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(0);
    for (QWidget *row : children)
        addRow(row);
}

void RowGroup::addRow(QWidget *row)
{
    // Null entries are skipped, so they get neither a divider nor a place in rows().
    if (!row)
        return;
    if (!m_rows.isEmpty())
        layout()->addWidget(new Divider(this));
    layout()->addWidget(row);
    m_rows.append(row);
    // Recomputed on every add, since the previous last row stops being last; with three rows, only
    // index 0 gets the top corners and only index 2 the bottom ones.
    markCorners();
}

void RowGroup::markCorners()
{
    for (int i = 0; i < m_rows.size(); ++i)
        if (auto *row = qobject_cast<SettingRow *>(m_rows[i]))
            row->setGroupCorners(i == 0, i == m_rows.size() - 1);
}

void RowGroup::paintEvent(QPaintEvent *)
{
    paintCardSurface(this);
}

} // namespace kiv
