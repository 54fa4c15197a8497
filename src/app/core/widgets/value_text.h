#pragma once
// A number with its unit on one line: "1.5" large, "МБ/с" small and muted.
#include <QWidget>

namespace kiv {

class ValueText : public QWidget
{
    Q_OBJECT
public:
    struct Parts
    {
        QString value;
        QString unit;
        bool operator==(const Parts &) const = default;
    };

    // "1.5 МБ" with "/с" gives 1.5 and МБ/с: the text before the last blank is
    // the value, the rest followed by the suffix the unit.
    static Parts split(const QString &formatted, const QString &suffix);

    ValueText(QString value, QString unit, int size = 17, QWidget *parent = nullptr);
    explicit ValueText(const Parts &parts, QWidget *parent = nullptr);

    void setParts(const Parts &parts);
    const Parts &parts() const { return m_parts; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Parts m_parts;
    int m_size;
};

} // namespace kiv
