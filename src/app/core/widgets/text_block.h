#pragma once
// A painted plain-text label in one of the theme's text styles and a palette
// colour, wrapping to its width. Outside text is safe here: it is never markup.
#include "core/theme/theme.h"

#include <QWidget>

#include <functional>

namespace kiv {

class TextBlock : public QWidget
{
    Q_OBJECT
public:
    using ColourRole = std::function<QColor(const AppColors &)>;

    TextBlock(QString text, TextStyle style, QWidget *parent = nullptr);

    void setText(const QString &text);
    const QString &text() const { return m_text; }
    void setColourRole(ColourRole role);
    void setAlignment(Qt::Alignment align);
    // 0 for no limit; the last line ends in an ellipsis.
    void setMaxLines(int lines);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_text;
    TextStyle m_style;
    ColourRole m_role;
    Qt::Alignment m_align = Qt::AlignLeft;
    int m_maxLines = 0;
};

} // namespace kiv
