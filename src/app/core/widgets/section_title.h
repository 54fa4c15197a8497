#pragma once
// The heading above a row group.
#include "core/widgets/text_block.h"

namespace kiv {

class SectionTitle : public TextBlock
{
    Q_OBJECT
public:
    explicit SectionTitle(QString text, QWidget *parent = nullptr);
};

} // namespace kiv
