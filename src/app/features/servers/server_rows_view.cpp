#include "features/servers/server_rows_view.h"

#include "features/servers/server_row_delegate.h"
#include "features/servers/server_row_model.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

namespace kiv {

ServerRowsView::ServerRowsView(QWidget *parent)
    : QListView(parent), m_model(new ServerRowModel(this)), m_delegate(new ServerRowDelegate(this))
{
    setModel(m_model);
    setItemDelegate(m_delegate);
    setUniformItemSizes(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setAutoScroll(false);
    setMouseTracking(false);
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
    fitHeight();
}

int ServerRowsView::heightForWidth(int) const
{
    const int n = m_model->rowCount();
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
    setFixedHeight(heightForWidth(width()));
    updateGeometry();
}

void ServerRowsView::mousePressEvent(QMouseEvent *event)
{
    m_pressedRow = -1;
    if (event->button() != Qt::LeftButton)
        return;
    const QModelIndex index = indexAt(event->position().toPoint());
    if (!index.isValid())
        return;
    m_pressedRow = index.row();
    m_pressedSettings = ServerRowDelegate::settingsRect(visualRect(index)).contains(event->position().toPoint());
}

void ServerRowsView::mouseMoveEvent(QMouseEvent *event)
{
    event->ignore();
}

void ServerRowsView::mouseReleaseEvent(QMouseEvent *event)
{
    const int pressed = m_pressedRow;
    m_pressedRow = -1;
    if (event->button() != Qt::LeftButton || pressed < 0)
        return;
    const QModelIndex index = indexAt(event->position().toPoint());
    if (!index.isValid() || index.row() != pressed)
        return;
    const bool settings = ServerRowDelegate::settingsRect(visualRect(index)).contains(event->position().toPoint());
    if (settings != m_pressedSettings)
        return;
    if (settings)
        Q_EMIT settingsTapped(pressed);
    else
        Q_EMIT rowTapped(pressed);
}

void ServerRowsView::mouseDoubleClickEvent(QMouseEvent *event)
{
    mousePressEvent(event);
}

void ServerRowsView::keyPressEvent(QKeyEvent *event)
{
    const QModelIndex index = currentIndex();
    if (index.isValid() &&
        (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space)) {
        Q_EMIT rowTapped(index.row());
        return;
    }
    QListView::keyPressEvent(event);
}

void ServerRowsView::wheelEvent(QWheelEvent *event)
{
    // The rows never scroll themselves: the list around them does.
    event->ignore();
}

} // namespace kiv
