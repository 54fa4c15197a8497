#pragma once
// One row of a settings list: icon, title with subtitle, value, a trailing
// control and a chevron. A tap anywhere runs the row's action.
#include "core/widgets/icons.h"

#include <QWidget>

#include <functional>
#include <optional>

namespace kiv {

struct SettingRowSpec
{
    QString title;
    std::optional<QString> subtitle;
    std::optional<QString> value;
    std::function<void()> onTap;
    QWidget *trailing = nullptr;
    Icon icon;
    bool chevron = false;
    bool destructive = false;
};

class SettingRow : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kMaxValueWidth = 150;

    explicit SettingRow(SettingRowSpec spec, QWidget *parent = nullptr);

    void setTitle(const QString &title);
    void setSubtitle(std::optional<QString> subtitle);
    void setValue(std::optional<QString> value);
    void setOnTap(std::function<void()> onTap);
    const SettingRowSpec &spec() const { return m_spec; }

    // The value as drawn: one line, cut with an ellipsis at kMaxValueWidth.
    QString shownValue() const;
    QRectF valueRect() const;
    QColor titleColour() const;

    // Rounds the highlight at the group's corners (set by RowGroup).
    void setGroupCorners(bool top, bool bottom);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    struct Geometry
    {
        double textLeft = 0, textWidth = 0, valueLeft = 0, valueWidth = 0, trailingLeft = 0, chevronLeft = 0;
    };
    Geometry geometryFor(int width) const;
    double textHeight(double width) const;
    void tap();
    void refresh();

    SettingRowSpec m_spec;
    bool m_down = false;
    bool m_roundTop = false;
    bool m_roundBottom = false;
};

} // namespace kiv
