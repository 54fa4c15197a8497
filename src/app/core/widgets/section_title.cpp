/*
 * A TextBlock with a fixed size-14 style, inset 4 at the sides, 24 above and 8 below.
 */
#include "core/widgets/section_title.h"

namespace kiv {

SectionTitle::SectionTitle(QString text, QWidget *parent)
    : TextBlock(std::move(text), TextStyle{14, 400, 0.0, 1.45, true}, parent)
{
    setContentsMargins(4, 24, 4, 8);
}

} // namespace kiv
