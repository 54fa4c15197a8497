/*
 * Builds a dialog on an overlay: a rounded panel with a title, an optional message and a row of
 * text buttons, one per action. A click on a closing action records its index and finishes the
 * overlay, then runs the action's handler. showDialog opens the dialog and awaits the overlay's
 * result.
 */
#include "core/widgets/app_dialog.h"

#include "core/theme/app_colors.h"
#include "core/theme/app_radii.h"
#include "core/widgets/activation.h"
#include "core/widgets/text_block.h"
#include "core/widgets/text_paint.h"

#include <QAbstractButton>
#include <QCoro/QCoroSignal>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace kiv {

namespace {

constexpr TextStyle kButtonStyle{14, 500, 0.1, 1.4, false};

class DialogPanel : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        const AppColors c = AppColors::of(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(c.border, 1));
        p.setBrush(c.surface);
        // Inset half a pixel so the 1-pixel border falls on whole pixels; the radius shrinks by
        // the same half.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), AppRadii::cardAll - 0.5,
                          AppRadii::cardAll - 0.5);
    }
};

class TextButton : public QAbstractButton
{
public:
    TextButton(const QString &label, DialogAction::Tone tone, QWidget *parent) : QAbstractButton(parent), m_tone(tone)
    {
        setText(label);
        setAccessibleName(label);
        setAttribute(Qt::WA_Hover);
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    // Text width plus 12 on each side, with the height fixed at 40.
    QSize sizeHint() const override { return QSize(int(text::naturalWidth(text(), kButtonStyle)) + 24, 40); }

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        if (!activateOnKey(this, event))
            QAbstractButton::keyPressEvent(event);
    }
    void paintEvent(QPaintEvent *) override
    {
        const AppColors c = AppColors::of(this);
        // Any tone other than danger and accent uses the secondary text colour.
        const QColor colour = m_tone == DialogAction::Tone::danger   ? c.danger
                              : m_tone == DialogAction::Tone::accent ? c.accent
                                                                     : c.textSecondary;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (isDown() || underMouse() || hasFocus()) {
            p.setPen(Qt::NoPen);
            // Keyboard focus alone gets a faint accent fill; a press or hover gets the pressed
            // colour, even when the button also has focus.
            p.setBrush(hasFocus() && !isDown() && !underMouse() ? withOpacity(c.accent, 0.28) : c.pressed);
            p.drawRoundedRect(QRectF(rect()), 20, 20);
        }
        text::paintLine(p, QRectF(rect()), text(), kButtonStyle, colour, Qt::AlignHCenter);
    }

private:
    DialogAction::Tone m_tone;
};

} // namespace

AppDialog::AppDialog(QWidget *place, DialogSpec spec) : Overlay(place), m_panel(new DialogPanel(this))
{
    setDismissible(spec.dismissible);
    auto *layout = new QVBoxLayout(m_panel);
    layout->setContentsMargins(24, 24, 24, 16);
    layout->setSpacing(0);
    auto *title = new TextBlock(spec.title, TextStyle{18, 600, -0.2, 1.4, false}, m_panel);
    layout->addWidget(title);
    if (!spec.message.isEmpty()) {
        layout->addSpacing(12);
        auto *message = new TextBlock(spec.message, TextStyle{14, 400, 0.0, 1.45, true}, m_panel);
        layout->addWidget(message);
    }
    layout->addSpacing(20);
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    row->addStretch(1);
    for (int i = 0; i < int(spec.actions.size()); ++i) {
        const DialogAction &action = spec.actions[size_t(i)];
        auto *button = new TextButton(action.label, action.tone, m_panel);
        // Only a focused action can take keyboard focus; if several are marked, the last one
        // becomes m_focused.
        button->setFocusPolicy(action.focused ? Qt::StrongFocus : Qt::NoFocus);
        if (action.focused)
            m_focused = button;
        const bool closes = action.closes;
        const auto onTap = action.onTap;
        // The index and flags are copied into the lambda, so it does not depend on spec after the
        // constructor returns.
        connect(button, &QAbstractButton::clicked, this, [this, i, closes, onTap] {
            // Once finished, further clicks do nothing, so only the first closing choice is
            // recorded.
            if (isFinished())
                return;
            if (closes) {
                // The choice is set before finish(), so a handler of finished can read it. onTap
                // still runs after finishing.
                m_chosen = i;
                finish();
            }
            if (onTap)
                onTap();
        });
        row->addWidget(button);
    }
    layout->addLayout(row);
}

QList<QAbstractButton *> AppDialog::buttons() const
{
    return m_panel->findChildren<QAbstractButton *>();
}

void AppDialog::placePanel(double progress)
{
    // The width is the overlay less 80, held between 200 and kMaxWidth. A 500-wide overlay gives
    // 420 when kMaxWidth allows it.
    const int w = std::min(kMaxWidth, std::max(200, width() - 80));
    // The height follows the width when the layout gives a height for it; otherwise the layout's
    // size hint is used.
    const int h = m_panel->layout()->heightForWidth(w) > 0 ? m_panel->layout()->heightForWidth(w)
                                                           : m_panel->layout()->sizeHint().height();
    // Fades in with a slight rise.
    const int rise = int(std::round((1.0 - progress) * 12));
    // At progress 0 the panel sits 12 pixels below centre, and at 1 it is centred; 0.5 gives 6.
    m_panel->setGeometry((width() - w) / 2, (height() - h) / 2 + rise, w, h);
}

void AppDialog::focusFirst()
{
    // Without a focused action the dialog itself takes focus.
    if (m_focused)
        m_focused->setFocus(Qt::OtherFocusReason);
    else
        setFocus(Qt::OtherFocusReason);
}

QCoro::Task<std::optional<int>> showDialog(QWidget *place, DialogSpec spec)
{
    // The QPointer becomes null if the dialog is deleted, which the handler checks before reading
    // chosen().
    QPointer<AppDialog> dialog = new AppDialog(place, std::move(spec));
    const auto result = dialog->result();
    // Shared so that the handler and the coroutine see one value. It stays none unless finished
    // fires while the dialog still exists.
    auto chosen = std::make_shared<std::optional<int>>();
    // The handler is tied to the result object as its context, so it is dropped with that object.
    QObject::connect(dialog, &Overlay::finished, result.get(), [dialog, chosen] {
        if (dialog)
            *chosen = dialog->chosen();
    });
    dialog->open();
    // Awaited only when not already done, since a done signal sent before the wait began would be
    // missed.
    if (!result->isDone())
        co_await qCoro(result.get(), &OverlayResult::done);
    co_return *chosen;
}

} // namespace kiv
