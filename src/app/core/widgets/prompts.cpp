/*
 * Coroutine prompts built on bottom sheets and dialogs: a text field with a save button, a
 * scrollable list of options, and a cancel-or-confirm dialog. Each prompt builds its content,
 * opens the sheet and then awaits the overlay's shared result instead of running a nested event
 * loop. The tapped control writes the answer into a shared optional and finishes the sheet. Any
 * other way of closing leaves the optional empty, so the coroutine returns no value.
 */
#include "core/widgets/prompts.h"

#include "core/i18n/l.h"
#include "core/theme/field_style.h"
#include "core/widgets/app_dialog.h"
#include "core/widgets/bottom_sheet.h"
#include "core/widgets/icons.h"
#include "core/widgets/primary_button.h"
#include "core/widgets/sheet_handle.h"
#include "core/widgets/text_block.h"
#include "core/widgets/text_paint.h"
#include "core/widgets/thin_scroll_bar.h"

#include <QCoro/QCoroSignal>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

namespace kiv {

namespace {

constexpr TextStyle kSheetTitle{18, 600, -0.2, 1.4, false};
constexpr TextStyle kFieldStyle{14, 400, 0.0, 1.45, false};
constexpr TextStyle kOptionStyle{16, 400, 0.0, 1.4, false};

// A multi-line field that grows from 4 to 8 lines and scrolls beyond.
class GrowingTextEdit : public QPlainTextEdit
{
public:
    explicit GrowingTextEdit(QWidget *parent) : QPlainTextEdit(parent)
    {
        // Tab moves to the save button instead of inserting a tab character.
        setTabChangesFocus(true);
        connect(document(), &QTextDocument::contentsChanged, this, [this] { fit(); });
        fit();
    }

private:
    void fit()
    {
        const double line = text::lineHeight(kFieldStyle);
        // A plain-text document measures its height in lines, so the field stays between 4 and 8
        // lines tall and longer text scrolls.
        const int lines = std::clamp(int(document()->size().height()), 4, 8);
        const QMargins m = contentsMargins();
        setFixedHeight(int(std::ceil(lines * line)) + m.top() + m.bottom() + 2 * int(document()->documentMargin()) +
                       32);
    }
};

class OptionRow : public QWidget
{
public:
    OptionRow(QString label, bool current, std::function<void()> onTap, QWidget *parent)
        : QWidget(parent), m_label(std::move(label)), m_current(current), m_onTap(std::move(onTap))
    {
        setAttribute(Qt::WA_Hover);
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(m_label);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    bool isCurrent() const { return m_current; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override
    {
        // The wrapped label's height, at least 20, plus 28 px of vertical padding.
        return int(std::ceil(std::max(20.0, text::wrappedHeight(m_label, kOptionStyle, textWidth(w))))) + 28;
    }
    // As wide as the label on one line: measured narrower, a long label
    // counts two lines, and the sheet's scroll area sizes its content by
    // that while the sheet is measured by the width it has.
    QSize sizeHint() const override
    {
        // Capped at 560 px. The 40 px of padding and the 32 px for the check match textWidth.
        const int w =
            std::min(560, int(std::ceil(text::naturalWidth(m_label, kOptionStyle))) + 40 + (m_current ? 32 : 0));
        return QSize(w, heightForWidth(w));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const AppColors c = AppColors::of(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (underMouse() || hasFocus())
            p.fillRect(rect(), hasFocus() && !underMouse() ? withOpacity(c.accent, 0.28) : c.pressed);
        const double tw = textWidth(width());
        const double th = text::wrappedHeight(m_label, kOptionStyle, tw);
        text::paintWrapped(p, QRectF(20, (height() - th) / 2.0, tw, th), m_label, kOptionStyle, c.textPrimary);
        // The current option shows a 20 px check placed 20 px from the right edge.
        if (m_current)
            icons::check()(p, QRectF(width() - 20 - 20, (height() - 20) / 2.0, 20, 20), c.accent);
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // Acts on release inside the row, so dragging off a row cancels the tap.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onTap)
            m_onTap();
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        // Return, Enter, Space and Select tap the row from the keyboard. Other keys get the
        // default handling.
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space ||
             event->key() == Qt::Key_Select) &&
            m_onTap) {
            m_onTap();
            return;
        }
        QWidget::keyPressEvent(event);
    }

private:
    // The text area leaves 20 px margins on each side and 32 px more for the check, and is never
    // below 1. For example, a current row 300 wide wraps its label in 228 px.
    double textWidth(int w) const { return std::max(1.0, w - 40.0 - (m_current ? 32.0 : 0.0)); }
    QString m_label;
    bool m_current;
    std::function<void()> m_onTap;
};

// The sheet's own scroll area: as tall as its content, scrolling past the sheet's limit.
class FitScrollArea : public QScrollArea
{
public:
    using QScrollArea::QScrollArea;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override
    {
        // The height for a given width comes from the content's layout, or is 0 without one, so
        // the sheet can size the area to fit its content.
        return widget() && widget()->layout() ? widget()->layout()->heightForWidth(w) : 0;
    }
    QSize sizeHint() const override { return widget() ? widget()->sizeHint() : QScrollArea::sizeHint(); }
};

} // namespace

QCoro::Task<std::optional<QString>> askText(QWidget *place, QString title, AskTextOptions options)
{
    // A guarded pointer, so the save callback can tell when the sheet has already been deleted
    // after closing.
    QPointer<BottomSheet> sheet = new BottomSheet(place);
    sheet->setObjectName(QStringLiteral("askText"));
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(0);
    layout->addWidget(new TextBlock(title, kSheetTitle));
    layout->addSpacing(16);

    // Shared between the save callback and this coroutine. It stays empty when the sheet is
    // dismissed, which yields no value.
    auto answer = std::make_shared<std::optional<QString>>();
    std::function<QString()> read;
    QWidget *field = nullptr;
    // Masked input is returned exactly as typed, while other text is trimmed of surrounding
    // whitespace.
    const bool trim = !options.masked;
    // A masked prompt always uses a single-line field, even when multi-line is requested.
    if (options.multiline && !options.masked) {
        auto *edit = new GrowingTextEdit(content);
        edit->setPlainText(options.initial);
        edit->setPlaceholderText(options.hint.value_or(QString()));
        edit->setFont(kFieldStyle.font());
        edit->setInputMethodHints(Qt::ImhMultiLine);
        read = [edit] { return edit->toPlainText(); };
        field = edit;
    } else {
        auto *edit = new QLineEdit(content);
        edit->setText(options.initial);
        edit->setPlaceholderText(options.hint.value_or(QString()));
        edit->setFont(kFieldStyle.font());
        if (options.keyboard.value_or(TextKeyboard::text) == TextKeyboard::number)
            edit->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
        if (options.masked) {
            edit->setEchoMode(QLineEdit::Password);
            // The hidden-text hints are added to any number hint set above, and they also turn off
            // predictive text and auto-capitals.
            edit->setInputMethodHints(edit->inputMethodHints() | Qt::ImhHiddenText | Qt::ImhSensitiveData |
                                      Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
        }
        read = [edit] { return edit->text(); };
        field = edit;
    }
    field->setObjectName(QStringLiteral("field"));
    // The theme's input style gives every field one size; the prompt's is its own.
    setFieldRules(field, QStringLiteral("QLineEdit, QPlainTextEdit { font-size: %1px; }").arg(kFieldStyle.pixelSize));
    layout->addWidget(field);
    layout->addSpacing(16);
    auto *save = new PrimaryButton(L::tr("Сохранить"), {}, false, false, content);
    save->setObjectName(QStringLiteral("save"));
    // Saving a second time, or after the sheet has closed, does nothing.
    save->setOnPressed([sheet, answer, read, trim] {
        if (!sheet || sheet->isFinished())
            return;
        *answer = trim ? read().trimmed() : read();
        sheet->finish();
    });
    layout->addWidget(save);
    sheet->setContent(content);
    // The result is taken before opening, because the sheet may be deleted while this coroutine
    // waits and the shared carrier outlives it.
    const auto result = sheet->result();
    sheet->open();
    // Focus goes to the field after open, replacing the overlay's own first focus.
    field->setFocus(Qt::OtherFocusReason);
    // If the sheet has already finished, the done signal has already fired and awaiting it would
    // never resume, so that case skips the wait.
    if (!result->isDone())
        co_await qCoro(result.get(), &OverlayResult::done);
    co_return *answer;
}

QCoro::Task<std::optional<int>> pickOptionIndex(QWidget *place, QString title, QStringList labels, int current)
{
    QPointer<BottomSheet> sheet = new BottomSheet(place);
    sheet->setObjectName(QStringLiteral("pickOption"));
    auto *content = new QWidget;
    auto *outer = new QVBoxLayout(content);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto *inner = new QWidget;
    auto *layout = new QVBoxLayout(inner);
    layout->setContentsMargins(0, 0, 0, 8);
    layout->setSpacing(0);
    layout->addWidget(new SheetHandle);
    auto *heading = new TextBlock(title, kSheetTitle);
    heading->setContentsMargins(20, 10, 20, 8);
    layout->addWidget(heading);

    auto answer = std::make_shared<std::optional<int>>();
    QWidget *currentRow = nullptr;
    // Each row captures its own index. A current value outside the range marks no row.
    for (int i = 0; i < labels.size(); ++i) {
        auto *row = new OptionRow(
            labels[i], i == current,
            [sheet, answer, i] {
                if (!sheet || sheet->isFinished())
                    return;
                *answer = i;
                sheet->finish();
            },
            inner);
        row->setObjectName(QStringLiteral("option%1").arg(i));
        if (i == current)
            currentRow = row;
        layout->addWidget(row);
    }
    auto *scroll = new FitScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // Horizontal scrolling is off, so long labels wrap instead of widening the list.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    useThinScrollBar(scroll);
    scroll->setWidget(inner);
    scroll->viewport()->setAutoFillBackground(false);
    inner->setAutoFillBackground(false);
    outer->addWidget(scroll);
    sheet->setContent(content);
    const auto result = sheet->result();
    sheet->open();
    // Scrolled after open so that the current row is in view on a long list.
    if (currentRow)
        scroll->ensureWidgetVisible(currentRow);
    if (!result->isDone())
        co_await qCoro(result.get(), &OverlayResult::done);
    co_return *answer;
}

QCoro::Task<bool> confirm(QWidget *place, QString title, QString message, QString confirmLabel)
{
    DialogSpec spec;
    spec.title = std::move(title);
    spec.message = std::move(message);
    spec.actions.push_back(DialogAction{L::tr("Отмена"), DialogAction::Tone::secondary, false, true, {}});
    // Cancel is action 0 and the danger action is 1. Only choosing 1 confirms, while cancelling or
    // dismissing gives false.
    spec.actions.push_back(DialogAction{std::move(confirmLabel), DialogAction::Tone::danger, false, true, {}});
    const std::optional<int> chosen = co_await showDialog(place, std::move(spec));
    co_return chosen == 1;
}

} // namespace kiv
