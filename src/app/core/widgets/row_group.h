#pragma once
// Rows stacked in one card with hairline dividers between them.
#include <QList>
#include <QWidget>

namespace kiv {

class RowGroup : public QWidget
{
    Q_OBJECT
public:
    explicit RowGroup(const QList<QWidget *> &children = {}, QWidget *parent = nullptr);
    void addRow(QWidget *row);
    QList<QWidget *> rows() const { return m_rows; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void markCorners();
    QList<QWidget *> m_rows;
};

} // namespace kiv
