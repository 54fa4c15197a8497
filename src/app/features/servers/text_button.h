#pragma once
// A text-only button in the accent colour: "Все серверы", "Готово".
#include <QAbstractButton>

#include <functional>

namespace kiv {

class TextButton : public QAbstractButton
{
    Q_OBJECT
public:
    TextButton(QString label, std::function<void()> onTap, QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::function<void()> m_onTap;
};

} // namespace kiv
