#pragma once
// The status block of the home screen: the state in words, then the error
// line, the connection clock or the hint, and the selected server's chip.
#include "core/clock.h"

#include <QPointer>
#include <QWidget>

#include <memory>

namespace kiv {

class AppController;
class ServerChip;
class TextBlock;

class StatusText : public QWidget
{
    Q_OBJECT
public:
    StatusText(AppController *app, std::shared_ptr<Clock> clock, bool wide, bool empty, QWidget *parent = nullptr);

    // Reads the controller again.
    void refresh(bool empty);
    // Opens the whole error text, as a tap on the error line does.
    void showFullError();

    QString titleText() const;
    // The line under the title as shown, empty when none.
    QString detailText() const;
    bool errorShown() const;
    ServerChip *chip() const { return m_chip; }
    bool chipShown() const { return !m_chipBox->isHidden(); }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

private:
    AppController *m_app;
    std::shared_ptr<Clock> m_clock;
    bool m_wide;
    bool m_empty;
    TextBlock *m_title;
    TextBlock *m_error;
    TextBlock *m_clockLine;
    TextBlock *m_hint;
    QWidget *m_chipBox;
    ServerChip *m_chip;
    QString m_announced;
};

} // namespace kiv
