#pragma once
// The thin scroll bar in the palette's border colour, without arrow buttons,
// in place of the platform's on every scrolling page.
class QAbstractScrollArea;

namespace kiv {

// Styles the area's vertical bar now and again whenever the palette or the
// theme changes.
void useThinScrollBar(QAbstractScrollArea *area);

} // namespace kiv
