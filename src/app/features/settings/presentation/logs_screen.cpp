/*
 * Shows the core's log as read-only plain text in a monospace font. Refresh, copy and clear
 * buttons go into the page frame's top bar once the screen is placed in one. m_state.text keeps
 * the last loaded text for copy. restyle reapplies the text colour on style, palette and show
 * events.
 */
#include "features/settings/presentation/logs_screen.h"

#include "app_controller.h"
#include "core/i18n/l.h"
#include "core/theme/app_colors.h"
#include "core/theme/field_style.h"
#include "core/theme/fonts.h"
#include "core/widgets/icon_action.h"
#include "core/widgets/toast.h"
#include "navigator.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace kiv {

namespace {
constexpr int kInset = 16;
constexpr int kFontSize = 12;
} // namespace

_LogsScreen::_LogsScreen(AppController *app, QWidget *parent) : QWidget(parent), m_app(app)
{
    setObjectName(QStringLiteral("logsScreen"));
    setWindowTitle(L::tr("Журнал"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(kInset, kInset, kInset, kInset);
    m_view = new QPlainTextEdit(this);
    m_view->setObjectName(QStringLiteral("logText"));
    m_view->setReadOnly(true);
    m_view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_view->setFrameShape(QFrame::NoFrame);
    m_view->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_view->document()->setDocumentMargin(0);
    m_view->setFont(monoFont(kFontSize));
    layout->addWidget(m_view);
    restyle();
    _load();
}

void _LogsScreen::_load()
{
    // Without a controller or backend, the view keeps its previous text. m_app is a QPointer, so a
    // destroyed controller reads as null here.
    if (!m_app || !m_app->backend)
        return;
    m_state.text = m_app->backend->logs();
    // Core lines are shown as they are, never read as markup.
    m_view->setPlainText(m_state.text.isEmpty() ? L::tr("Журнал пуст") : m_state.text);
}

void _LogsScreen::copy()
{
    // Copies the last loaded text, not a fresh read, so lines written since the last load are left
    // out.
    QGuiApplication::clipboard()->setText(m_state.text);
    toast(this, L::tr("Журнал скопирован"));
}

void _LogsScreen::clear()
{
    if (!m_app || !m_app->backend)
        return;
    m_app->backend->clearLogs();
    // Reloads after clearing so the view shows what the backend now returns.
    _load();
}

void _LogsScreen::restyle()
{
    // The theme's input style frames text fields; the log is bare text.
    const QColor c = AppColors::of(this).textSecondary;
    // The colour is written as rgba with alpha as a fraction to three decimals; for example, alpha
    // 128 of 255 gives 0.502.
    const QString sheet =
        QStringLiteral("QPlainTextEdit#logText { background: transparent; border: none; padding: 0; margin: 0;"
                       " font-family: \"%1\"; font-size: %2px; color: rgba(%3,%4,%5,%6); }")
            .arg(m_view->font().family())
            .arg(kFontSize)
            .arg(c.red())
            .arg(c.green())
            .arg(c.blue())
            .arg(c.alphaF(), 0, 'f', 3);
    setFieldRules(m_view, sheet);
}

bool _LogsScreen::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::ParentChange:
        // Placed in its page frame: the three actions go into the top bar.
        if (auto *frame = qobject_cast<PageFrame *>(parentWidget()); frame && !m_barReady) {
            m_barReady = true;
            const auto add = [frame](Icon icon, const QString &label, const char *name, std::function<void()> onTap) {
                auto *button = new IconAction(std::move(icon), label, std::move(onTap));
                button->setObjectName(QString::fromLatin1(name));
                button->setToolTip(label);
                frame->addAction(button);
            };
            add(icons::refresh(), L::tr("Обновить"), "logsLoad", [this] { _load(); });
            add(icons::copy(), L::tr("Скопировать"), "logsCopy", [this] { copy(); });
            add(icons::trash(), L::tr("Очистить"), "logsClear", [this] { clear(); });
        }
        break;
    case QEvent::StyleChange:
    case QEvent::PaletteChange:
    // Restyling on Show as well means a theme change made while the screen was hidden is picked up
    // when it appears.
    case QEvent::Show:
        restyle();
        break;
    default:
        break;
    }
    // Every event still reaches QWidget::event, so the cases above only add work on top of the
    // default handling.
    return QWidget::event(event);
}

} // namespace kiv
