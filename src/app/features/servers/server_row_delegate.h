#pragma once
// Paints one server row: flag badge, name over details, selection dot,
// latency and the settings action. Text is laid out once per (text, width,
// font) and kept; painting a row costs a few blits.
#include <QHash>
#include <QStaticText>
#include <QStyledItemDelegate>

namespace kiv {

class ServerRowDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    static constexpr int kRowHeight = 56;
    // The row and the 1-pixel divider under it.
    static constexpr int kPitch = kRowHeight + 1;

    using QStyledItemDelegate::QStyledItemDelegate;

    // The settings action's 40 x 40 target inside a row's rectangle.
    static QRect settingsRect(const QRect &row);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    const QStaticText &laidOut(const QString &text, int kind, double width) const;
    mutable QHash<QString, QStaticText> m_texts;
};

} // namespace kiv
