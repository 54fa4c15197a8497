/*
 * A list view that shows one section's server rows at their full height and turns clicks and keys
 * into rowTapped and settingsTapped signals that carry a row number. The view owns its row model
 * and delegate, and its owner fills the model through rowModel(). Every reset, insert or removal
 * in the model refits the fixed height. Resets and data changes copy each row's selected flag into
 * the selection model. A click counts only when the press and the release land on the same row and
 * in the same part, either the settings area or the rest of the row; wheel and move events are
 * passed on to the widgets around the view.
 */
#include "features/servers/server_rows_view.h"

#include "features/servers/server_row_delegate.h"
#include "features/servers/server_row_model.h"
#include "features/servers/server_rows_accessible.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

#include <algorithm>

namespace kiv {

ServerRowsView::ServerRowsView(QWidget *parent)
    : QListView(parent), m_model(new ServerRowModel(this)), m_delegate(new ServerRowDelegate(this))
{
    // Called from every constructor; only the first call installs the factory.
    installServerRowsAccessibility();
    setModel(m_model);
    setItemDelegate(m_delegate);
    // All rows share one height, so the view need not measure each row; heightForWidth relies on
    // the same fixed pitch.
    setUniformItemSizes(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // No scroll bars: the view is always made as tall as all of its rows.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Clicks never change the selection; syncSelection sets it from the model instead.
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setAutoScroll(false);
    setMouseTracking(false);
    // Focus comes only from Tab, so clicking a row does not take keyboard focus.
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_TranslucentBackground);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QListView { background: transparent; border: none; }"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(m_model, &QAbstractItemModel::modelReset, this, &ServerRowsView::fitHeight);
    connect(m_model, &QAbstractItemModel::rowsInserted, this, &ServerRowsView::fitHeight);
    connect(m_model, &QAbstractItemModel::rowsRemoved, this, &ServerRowsView::fitHeight);
    // A reset may change every row, so the whole range is synced. An empty model gives last = -1,
    // and the loop does nothing.
    connect(m_model, &QAbstractItemModel::modelReset, this, [this] { syncSelection(0, m_model->rowCount() - 1); });
    connect(m_model, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex &from, const QModelIndex &to) { syncSelection(from.row(), to.row()); });
    fitHeight();
}

int ServerRowsView::heightForWidth(int) const
{
    const int n = m_model->rowCount();
    // Rows at kPitch each, less one. If kPitch were 56, three rows would give 167. No rows gives
    // 0, not -1.
    return n == 0 ? 0 : n * ServerRowDelegate::kPitch - 1;
}

QSize ServerRowsView::sizeHint() const
{
    return QSize(320, heightForWidth(320));
}

QSize ServerRowsView::minimumSizeHint() const
{
    return QSize(0, heightForWidth(0));
}

void ServerRowsView::fitHeight()
{
    // A fixed height makes the layout give the view exactly its rows' height; updateGeometry tells
    // the parent layout that the hint changed.
    setFixedHeight(heightForWidth(width()));
    updateGeometry();
}

void ServerRowsView::mousePressEvent(QMouseEvent *event)
{
    // Cleared first, so that a non-left press or a press outside any row cannot complete an
    // earlier press on release.
    m_pressedRow = -1;
    if (event->button() != Qt::LeftButton)
        return;
    const QModelIndex index = indexAt(event->position().toPoint());
    if (!index.isValid())
        return;
    m_pressedRow = index.row();
    // Remembers which part was pressed, so that the release can require the same part.
    m_pressedSettings = ServerRowDelegate::settingsRect(visualRect(index)).contains(event->position().toPoint());
}

void ServerRowsView::mouseMoveEvent(QMouseEvent *event)
{
    // Ignoring moves keeps QListView from moving the current index or starting a drag while the
    // button is held.
    event->ignore();
}

void ServerRowsView::mouseReleaseEvent(QMouseEvent *event)
{
    const int pressed = m_pressedRow;
    m_pressedRow = -1;
    if (event->button() != Qt::LeftButton || pressed < 0)
        return;
    const QModelIndex index = indexAt(event->position().toPoint());
    // A release on another row, or outside any row, cancels the tap.
    if (!index.isValid() || index.row() != pressed)
        return;
    const bool settings = ServerRowDelegate::settingsRect(visualRect(index)).contains(event->position().toPoint());
    // A press on settings released elsewhere in the row, or the other way round, taps nothing.
    if (settings != m_pressedSettings)
        return;
    if (settings)
        Q_EMIT settingsTapped(pressed);
    else
        Q_EMIT rowTapped(pressed);
}

void ServerRowsView::mouseDoubleClickEvent(QMouseEvent *event)
{
    // A double click is handled as a fresh press, so its release gives a second tap instead of
    // QListView's double-click handling.
    mousePressEvent(event);
}

void ServerRowsView::keyPressEvent(QKeyEvent *event)
{
    const QModelIndex index = currentIndex();
    const int key = event->key();
    const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
    if (index.isValid()) {
        // The row's settings action has no focus of its own: the menu key or
        // Shift+Enter on the focused row reach it.
        if (key == Qt::Key_Menu || (enter && (event->modifiers() & Qt::ShiftModifier))) {
            Q_EMIT settingsTapped(index.row());
            return;
        }
        if (enter || key == Qt::Key_Space || key == Qt::Key_Select) {
            Q_EMIT rowTapped(index.row());
            return;
        }
    }
    // Other keys, and all keys when there is no current row, go to QListView, which moves the
    // current row with the arrows.
    QListView::keyPressEvent(event);
}

void ServerRowsView::syncSelection(int first, int last)
{
    // The selected server is the view's selection too, so that assistive
    // tools announce the row as selected; the delegate draws the mark itself.
    QItemSelectionModel *selection = selectionModel();
    if (!selection)
        return;
    // The range is clamped to existing rows, because a signal's range can extend past the current
    // row count.
    first = std::max(0, first);
    last = std::min(last, m_model->rowCount() - 1);
    for (int r = first; r <= last; ++r) {
        const QModelIndex at = m_model->index(r);
        const bool selected = at.data(ServerRowModel::SelectedRole).toBool();
        // ClearAndSelect keeps at most one row selected at a time.
        if (selected && !selection->isSelected(at))
            selection->select(at, QItemSelectionModel::ClearAndSelect);
        else if (!selected && selection->isSelected(at))
            selection->select(at, QItemSelectionModel::Deselect);
    }
}

void ServerRowsView::wheelEvent(QWheelEvent *event)
{
    // The rows never scroll themselves: the list around them does.
    event->ignore();
}

} // namespace kiv
