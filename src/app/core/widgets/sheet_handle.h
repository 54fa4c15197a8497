#pragma once
// The small bar at the top of a bottom sheet.
#include <QWidget>

namespace kiv {

class SheetHandle : public QWidget
{
    Q_OBJECT
public:
    explicit SheetHandle(QWidget *parent = nullptr);
    QSize sizeHint() const override { return QSize(36, 20); }

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace kiv
