#pragma once
// A modal dialog inside the window: title, message and text buttons in a row
// at the end. Awaited through showDialog, which yields the index of the action
// that closed it, or none when it was dismissed.
#include "core/widgets/overlay.h"

#include <QCoro/QCoroTask>

#include <QAbstractButton>

#include <functional>
#include <optional>
#include <vector>

namespace kiv {

struct DialogAction
{
    enum class Tone { secondary, danger, accent };
    QString label;
    Tone tone = Tone::secondary;
    // Takes the focus when the dialog opens; at most one should.
    bool focused = false;
    // An action that does not close runs onTap and leaves the dialog open.
    bool closes = true;
    std::function<void()> onTap;
};

struct DialogSpec
{
    QString title;
    QString message;
    std::vector<DialogAction> actions;
    // Whether a tap outside and Escape close it.
    bool dismissible = true;
};

class AppDialog : public Overlay
{
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 560;

    AppDialog(QWidget *place, DialogSpec spec);
    // The closing action's index, or none.
    std::optional<int> chosen() const { return m_chosen; }
    QWidget *panel() const override { return m_panel; }
    QList<QAbstractButton *> buttons() const;

protected:
    void placePanel(double progress) override;
    void focusFirst() override;

private:
    QWidget *m_panel;
    QWidget *m_focused = nullptr;
    std::optional<int> m_chosen;
};

QCoro::Task<std::optional<int>> showDialog(QWidget *place, DialogSpec spec);

} // namespace kiv
