/*
 * Gives assistive tools a tree for the painted server rows. A factory gives each ServerRowsView a
 * list interface whose children are row buttons, made on first request and kept by row number;
 * each row button in turn makes one settings button on first request. Both kinds of button hold
 * the view through a guarded pointer plus a row number, and read texts, selection and rectangles
 * from the model and view each time they are asked. Pressing either button calls the view's tapRow
 * or tapSettings, which emit the same signals a mouse tap does. Each owner deletes the interfaces
 * it registered: the list deletes its rows, and each row deletes its settings button.
 */
#include "features/servers/server_rows_accessible.h"

#include "core/i18n/l.h"
#include "features/servers/server_row_delegate.h"
#include "features/servers/server_row_model.h"
#include "features/servers/server_rows_view.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHash>
#include <QPointer>
#include <QWindow>

namespace kiv {

namespace {

// A painted button inside the view: a row, or a row's settings action.
class PaintedButton : public QAccessibleInterface, public QAccessibleActionInterface
{
public:
    PaintedButton(ServerRowsView *view, int row) : m_view(view), m_row(row) {}

    // Invalid once the view is destroyed or the row number reaches the model's current row count;
    // the stored number is never adjusted when the model changes.
    bool isValid() const override { return m_view && m_row < m_view->rowModel()->rowCount(); }
    // The row has no QObject of its own, so tools identify it only through this interface.
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return m_view ? m_view->window()->windowHandle() : nullptr; }
    QAccessibleInterface *focusChild() const override { return nullptr; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    void setText(QAccessible::Text, const QString &) override {}
    QAccessible::Role role() const override { return QAccessible::Button; }
    // Only the action interface is offered, so tools press the button through actionNames and
    // doAction.
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface *>(this) : nullptr;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

protected:
    // Accessibility rects are in screen coordinates, while visualRect is in viewport coordinates,
    // so the top-left is mapped through the viewport. An invalid row gives an empty rect.
    QRect rowRect() const
    {
        if (!isValid())
            return {};
        const QRect r = m_view->visualRect(m_view->rowModel()->index(m_row));
        return QRect(m_view->viewport()->mapToGlobal(r.topLeft()), r.size());
    }

    QPointer<ServerRowsView> m_view;
    int m_row;
};

class SettingsButton : public PaintedButton
{
public:
    SettingsButton(ServerRowsView *view, int row, QAccessibleInterface *rowFace)
        : PaintedButton(view, row), m_rowFace(rowFace)
    {
    }
    QAccessibleInterface *parent() const override { return m_rowFace; }
    QString text(QAccessible::Text t) const override
    {
        return t == QAccessible::Name ? L::tr("Настройки сервера") : QString();
    }
    QRect rect() const override
    {
        const QRect row = rowRect();
        // settingsRect is given the row placed at the origin, so its result is relative to the
        // row; it is then shifted by the row's global top-left. For example, a row at global (100,
        // 400) and a settings area at (280, 10) in row terms give (380, 410).
        return ServerRowDelegate::settingsRect(QRect(QPoint(0, 0), row.size())).translated(row.topLeft());
    }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        // An invalid settings button reports itself invisible rather than invalid.
        s.invisible = !isValid();
        return s;
    }
    void doAction(const QString &name) override
    {
        if (name == pressAction() && isValid())
            m_view->tapSettings(m_row);
    }

private:
    // Not owned: the row that made this button, returned as its parent. The row deletes this
    // button's registration in its own destructor.
    QAccessibleInterface *m_rowFace;
};

class RowButton : public PaintedButton
{
public:
    RowButton(ServerRowsView *view, int row) : PaintedButton(view, row) {}
    ~RowButton() override
    {
        // Ties the settings interface's lifetime to this row's; an id of zero means it was never
        // made.
        if (m_settings)
            QAccessible::deleteAccessibleInterface(m_settings);
    }
    // The parent is the view's own interface, which the factory below makes as a RowsList.
    QAccessibleInterface *parent() const override { return QAccessible::queryAccessibleInterface(m_view.data()); }
    QAccessibleInterface *child(int index) const override
    {
        if (index != 0 || !isValid())
            return nullptr;
        // Made and registered on first request only, so later calls return the same interface
        // through its id. The const_cast is needed because child() is const but the settings
        // button keeps this row as its parent.
        if (!m_settings) {
            auto *face = new SettingsButton(m_view, m_row, const_cast<RowButton *>(this));
            m_settings = QAccessible::registerAccessibleInterface(face);
        }
        return QAccessible::accessibleInterface(m_settings);
    }
    int childCount() const override { return isValid() ? 1 : 0; }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        return m_settings && child == QAccessible::accessibleInterface(m_settings) ? 0 : -1;
    }
    // x and y are in screen coordinates, the same space as the settings button's rect; any other
    // point in the row gives no child.
    QAccessibleInterface *childAt(int x, int y) const override
    {
        QAccessibleInterface *settings = child(0);
        return settings && settings->rect().contains(x, y) ? settings : nullptr;
    }
    QString text(QAccessible::Text t) const override
    {
        if (t != QAccessible::Name || !isValid())
            return QString();
        // The name is the model's Qt::AccessibleTextRole text for this row.
        return m_view->rowModel()->index(m_row).data(Qt::AccessibleTextRole).toString();
    }
    QRect rect() const override { return rowRect(); }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        if (!isValid()) {
            s.invalid = true;
            return s;
        }
        const QModelIndex index = m_view->rowModel()->index(m_row);
        s.focusable = true;
        s.selectable = true;
        s.selected = index.data(ServerRowModel::SelectedRole).toBool();
        // Focused only while the view has keyboard focus and this row is its current index.
        s.focused = m_view->hasFocus() && m_view->currentIndex() == index;
        return s;
    }
    void doAction(const QString &name) override
    {
        if (name == pressAction() && isValid())
            m_view->tapRow(m_row);
    }

private:
    // Zero until child(0) registers the settings button; mutable because that happens inside const
    // child().
    mutable QAccessible::Id m_settings = 0;
};

// The view: a list whose children are the rows.
class RowsList : public QAccessibleWidget
{
public:
    explicit RowsList(ServerRowsView *view) : QAccessibleWidget(view, QAccessible::List) {}
    ~RowsList() override
    {
        // Deleting each registered row also runs its destructor, which deletes that row's settings
        // button.
        for (QAccessible::Id id : std::as_const(m_rows))
            QAccessible::deleteAccessibleInterface(id);
    }
    ServerRowsView *view() const { return static_cast<ServerRowsView *>(widget()); }
    // The child count follows the model's current row count.
    int childCount() const override { return view()->rowModel()->rowCount(); }
    QAccessibleInterface *child(int index) const override
    {
        if (index < 0 || index >= childCount())
            return nullptr;
        // Each row number gets one RowButton, made on first request and kept for the list's whole
        // life.
        auto it = m_rows.constFind(index);
        if (it == m_rows.constEnd())
            it = m_rows.insert(index, QAccessible::registerAccessibleInterface(new RowButton(view(), index)));
        return QAccessible::accessibleInterface(*it);
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        // A linear search over the rows made so far; a row never requested cannot match.
        for (auto it = m_rows.constBegin(); it != m_rows.constEnd(); ++it)
            if (QAccessible::accessibleInterface(*it) == child)
                return it.key();
        return -1;
    }
    QAccessibleInterface *childAt(int x, int y) const override
    {
        // Tools pass screen coordinates, but indexAt expects viewport coordinates.
        const QPoint at = view()->viewport()->mapFromGlobal(QPoint(x, y));
        const QModelIndex index = view()->indexAt(at);
        return index.isValid() ? child(index.row()) : nullptr;
    }
    QAccessibleInterface *focusChild() const override
    {
        const QModelIndex index = view()->currentIndex();
        // There is a focused child only while the view itself has focus.
        return view()->hasFocus() && index.isValid() ? child(index.row()) : nullptr;
    }

private:
    mutable QHash<int, QAccessible::Id> m_rows;
};

QAccessibleInterface *rowsFactory(const QString &className, QObject *object)
{
    // The name is matched with its namespace as the meta-object records it; any other class
    // returns nullptr, so Qt tries its other factories.
    if (className == QLatin1String("kiv::ServerRowsView") && object->isWidgetType())
        return new RowsList(static_cast<ServerRowsView *>(object));
    return nullptr;
}

} // namespace

void installServerRowsAccessibility()
{
    // A static local is initialised only once, so calling this from every view's constructor
    // installs the factory a single time.
    static const bool installed = [] {
        QAccessible::installFactory(rowsFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

} // namespace kiv
