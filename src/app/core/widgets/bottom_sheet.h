#pragma once
// A modal sheet rising from the bottom of the window: surface, top corners 24.
// A tap outside, Escape or dragging it down closes it without a result.
#include "core/widgets/overlay.h"

namespace kiv {

class BottomSheet : public Overlay
{
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 640;
    static constexpr double kMaxHeightShare = 0.9;

    explicit BottomSheet(QWidget *place);
    // The sheet's content; it takes the width and its height for that width.
    void setContent(QWidget *content);
    QWidget *content() const { return m_content; }
    QWidget *panel() const override;

protected:
    void placePanel(double progress) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    class Panel;
    Panel *m_panel;
    QWidget *m_content = nullptr;
    double m_drag = 0.0;
    double m_dragStart = 0.0;
    bool m_dragging = false;
};

} // namespace kiv
