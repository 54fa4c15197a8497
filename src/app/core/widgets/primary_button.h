#pragma once
// The full-width 56-high button of forms and sheets, main (accent) or
// secondary (outlined); busy shows a spinner and ignores taps.
#include <QAbstractButton>
#include <QVariantAnimation>

#include <functional>

namespace kiv {

class PrimaryButton : public QAbstractButton
{
    Q_OBJECT
public:
    PrimaryButton(QString label, std::function<void()> onPressed = {}, bool secondary = false, bool busy = false,
                  QWidget *parent = nullptr);

    void setLabel(const QString &label);
    QString label() const { return text(); }
    void setOnPressed(std::function<void()> onPressed);
    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }
    bool isSecondary() const { return m_secondary; }
    // Whether a tap would do something.
    bool isActive() const { return !m_busy && bool(m_onPressed); }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::function<void()> m_onPressed;
    bool m_secondary;
    bool m_busy;
    QVariantAnimation m_spin;
};

} // namespace kiv
