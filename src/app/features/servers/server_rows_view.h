#pragma once
// The server rows of one section: a list view as tall as its rows, inside the
// list's one scrolling area. A tap on a row or on its settings action is
// handed on by row number; the owner acts on the next turn of the loop.
#include <QListView>

namespace kiv {

class ServerRowModel;
class ServerRowDelegate;

class ServerRowsView : public QListView
{
    Q_OBJECT
public:
    explicit ServerRowsView(QWidget *parent = nullptr);
    ServerRowModel *rowModel() const { return m_model; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // What a tap on row `row`, or on its settings action, does; also reached
    // by keys and assistive tools.
    void tapRow(int row) { Q_EMIT rowTapped(row); }
    void tapSettings(int row) { Q_EMIT settingsTapped(row); }

Q_SIGNALS:
    void rowTapped(int row);
    void settingsTapped(int row);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    void fitHeight();
    void syncSelection(int first, int last);

    ServerRowModel *m_model;
    ServerRowDelegate *m_delegate;
    int m_pressedRow = -1;
    bool m_pressedSettings = false;
};

} // namespace kiv
