/*
 * Shows the connection status as a column: a title, one detail line, and the selected server's
 * chip. refresh reads the app controller's status, error, selection and subscriptions, then sets
 * the text, colour and visibility of each child. The constructor calls it once, and it must be
 * called again to show later changes. A tap on the error line opens a dialog with the full error
 * text, which can be selected. titleText and detailText report what is currently set to show.
 */
#include "features/dashboard/status_text.h"

#include "app_controller.h"
#include "core/encoding/shown_text.h"
#include "core/i18n/l.h"
#include "core/theme/app_colors.h"
#include "core/widgets/app_dialog.h"
#include "core/widgets/formatters.h"
#include "core/widgets/text_block.h"
#include "features/dashboard/server_chip.h"
#include "features/subscription/presentation/sub_card_look.h"

#include <QAccessible>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace kiv {

namespace {

// The error line: a tap shows the whole text.
class ErrorLine : public TextBlock
{
public:
    // A TextBlock in the danger colour, at most six lines, that calls onTap on a left click
    // released inside it.
    ErrorLine(std::function<void()> onTap, QWidget *parent)
        : TextBlock(QString(), TextStyle{12, 400, 0.0, 1.35, false}, parent), m_onTap(std::move(onTap))
    {
        setObjectName(QStringLiteral("errorLine"));
        setCursor(Qt::PointingHandCursor);
        setAlignment(Qt::AlignHCenter);
        setMaxLines(6);
        setColourRole([](const AppColors &c) { return c.danger; });
    }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // The release must land inside the line, so pressing and dragging away does not open the
        // dialog.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onTap)
            m_onTap();
    }

private:
    std::function<void()> m_onTap;
};

QCoro::Task<> showErrorText(QPointer<QWidget> place, QString text)
{
    // The place is checked only here; after that the dialog's result is awaited.
    if (!place)
        co_return;
    DialogSpec spec;
    DialogAction ok;
    ok.label = L::tr(QStringLiteral("Понятно"));
    ok.tone = DialogAction::Tone::accent;
    ok.focused = true;
    spec.actions.push_back(ok);
    auto *dialog = new AppDialog(place, spec);
    dialog->setObjectName(QStringLiteral("errorDialog"));
    // The whole text, selectable, in place of the (empty) title.
    auto *layout = qobject_cast<QVBoxLayout *>(dialog->panel()->layout());
    if (layout && layout->count() > 0) {
        if (QWidget *title = layout->itemAt(0)->widget())
            title->hide();
        auto *label = new QLabel(encoding::shownLines(text), dialog->panel());
        label->setObjectName(QStringLiteral("errorFullText"));
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        label->setFont(text_styles::bodyMedium.font());
        layout->insertWidget(1, label);
    }
    // The result is fetched before open, and the wait is skipped if it is already done.
    const auto result = dialog->result();
    dialog->open();
    if (!result->isDone())
        co_await qCoro(result.get(), &OverlayResult::done);
}

} // namespace

StatusText::StatusText(AppController *app, std::shared_ptr<Clock> clock, bool wide, bool empty, QWidget *parent)
    : QWidget(parent), m_app(app), m_clock(std::move(clock)), m_wide(wide), m_empty(empty)
{
    setObjectName(QStringLiteral("statusText"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_title = new TextBlock(QString(),
                            wide ? TextStyle{24, 600, -0.3, 1.3, false} : TextStyle{18, 600, -0.3, 1.4, false}, this);
    m_title->setObjectName(QStringLiteral("statusTitle"));
    m_title->setAlignment(Qt::AlignHCenter);
    column->addWidget(m_title);
    column->addSpacing(8);
    // The lambda captures this; the error line is a child widget, so Qt destroys it along with
    // this widget.
    m_error = new ErrorLine([this] { showFullError(); }, this);
    column->addWidget(m_error);
    m_clockLine = new TextBlock(QString(), TextStyle{13, 500, 0.4, 1.3, true}, this);
    m_clockLine->setObjectName(QStringLiteral("connectionClock"));
    m_clockLine->setAlignment(Qt::AlignHCenter);
    column->addWidget(m_clockLine);
    m_hint = new TextBlock(L::tr(QStringLiteral("Нажмите на плюс, чтобы добавить")),
                           TextStyle{12, 400, 0.0, 1.45, true}, this);
    m_hint->setObjectName(QStringLiteral("emptyHint"));
    m_hint->setAlignment(Qt::AlignHCenter);
    column->addWidget(m_hint);
    m_chipBox = new QWidget(this);
    auto *chipColumn = new QVBoxLayout(m_chipBox);
    chipColumn->setContentsMargins(0, 16, 0, 0);
    m_chip = new ServerChip(m_chipBox);
    chipColumn->addWidget(m_chip, 0, Qt::AlignHCenter);
    column->addWidget(m_chipBox);
    // Fills every child once so the widget starts with a complete state.
    refresh(empty);
}

void StatusText::refresh(bool empty)
{
    m_empty = empty;
    const VpnStatus &s = m_app->status;
    const bool connected = s.is(vpn_state::connected);
    QString title;
    // Precedence: no subscription, then connected, connecting, stopping, and otherwise not
    // connected.
    if (empty)
        title = L::tr(QStringLiteral("Нет подписки"));
    else if (connected)
        title = L::tr(QStringLiteral("Подключено"));
    else if (s.is(vpn_state::connecting))
        title = L::tr(QStringLiteral("Подключение"));
    else if (s.is(vpn_state::stopping))
        title = L::tr(QStringLiteral("Отключение"));
    else
        title = L::tr(QStringLiteral("Не подключено"));
    m_title->setText(title);
    m_title->setAccessibleName(title);
    // The title is drawn in the accent colour when connected and in the primary text colour
    // otherwise.
    m_title->setColourRole(connected ? TextBlock::ColourRole([](const AppColors &c) { return c.accent; })
                                     : TextBlock::ColourRole([](const AppColors &c) { return c.textPrimary; }));
    // Only a real change of title is announced, so repeated refreshes stay silent.
    if (title != m_announced) {
        // Screen readers hear the new state as it comes.
        m_announced = title;
        QAccessibleEvent event(m_title, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    }

    // The first line that applies: error, clock, hint.
    const bool hasError = m_app->error.has_value();
    m_error->setVisible(hasError);
    if (hasError)
        m_error->setText(*m_app->error);
    // The clock shows only when connected and no error takes the line.
    const bool showClock = !hasError && connected;
    m_clockLine->setVisible(showClock);
    if (showClock) {
        const qint64 start = s.connectedAt();
        // A start ahead of the wall clock counts as just now.
        const qint64 elapsed = start > 0 ? std::max<qint64>(0, m_clock->nowMs() - start) : 0;
        m_clockLine->setText(formatDuration(std::chrono::milliseconds(elapsed)));
    }
    // The hint appears only when neither the error nor the clock shows and there is no
    // subscription.
    m_hint->setVisible(!hasError && !showClock && empty);

    const auto selected = m_app->selected();
    const bool chip = selected && !empty;
    m_chipBox->setVisible(chip);
    if (chip) {
        std::optional<QString> subTitle;
        // The subscription's title is shown only when there are at least two subscriptions to tell
        // apart.
        if (m_app->subscriptions.size() >= 2) {
            if (const Subscription *sub = m_app->subscriptionOf(*selected))
                subTitle = shownTitle(*sub);
        }
        m_chip->set(*selected, subTitle, connected);
    }
    updateGeometry();
}

void StatusText::showFullError()
{
    // Nothing opens if the error was cleared before the tap.
    if (m_app->error)
        fireAndForget(showErrorText(QPointer<QWidget>(this), *m_app->error), "error text");
}

QString StatusText::titleText() const
{
    return m_title->text();
}

QString StatusText::detailText() const
{
    // isHidden follows the setVisible calls in refresh even while this widget is not on screen,
    // and the checks follow refresh's order of precedence.
    if (!m_error->isHidden())
        return m_error->text();
    if (!m_clockLine->isHidden())
        return m_clockLine->text();
    if (!m_hint->isHidden())
        return m_hint->text();
    return QString();
}

bool StatusText::errorShown() const
{
    return !m_error->isHidden();
}

int StatusText::heightForWidth(int width) const
{
    // The height comes from the column layout, so wrapped title and error lines are counted.
    return layout()->heightForWidth(width);
}

QSize StatusText::sizeHint() const
{
    return QSize(320, heightForWidth(320));
}

QSize StatusText::minimumSizeHint() const
{
    // The height is measured at a width of 320, as in sizeHint; only the minimum width drops to
    // 120.
    return QSize(120, heightForWidth(320));
}

} // namespace kiv
