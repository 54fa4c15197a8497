#pragma once
// A card: surface, hairline outline, card radius, content inset.
#include <QWidget>

#include <functional>

namespace kiv {

class AppCard : public QWidget
{
    Q_OBJECT
public:
    explicit AppCard(QWidget *child = nullptr, int padding = 20, QWidget *parent = nullptr);
    void setChild(QWidget *child);
    QWidget *child() const { return m_child; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QWidget *m_child = nullptr;
};

} // namespace kiv
