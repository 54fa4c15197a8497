/*
 * Holds two helpers. describeShown writes one bar-separated text line per widget for a root and
 * all its descendants, listing class, names, visibility, enabled state, type-specific content and
 * dynamic properties. RebuildGate merges rebuild requests for a screen into one deferred call. It
 * holds that call while a mouse button pressed inside the screen is down and runs it after the
 * last button is released.
 */
#include "core/widgets/shown_state.h"

#include "core/widgets/setting_row.h"
#include "core/widgets/switch_row.h"
#include "core/widgets/text_block.h"

#include <QAbstractButton>
#include <QApplication>
#include <QByteArray>
#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QTimer>
#include <QVariant>
#include <QWidget>

namespace kiv {

namespace {

QString optionalText(const std::optional<QString> &text)
{
    // Gives "=" plus the text when present and "-" when absent, so an empty string and a missing
    // one read differently.
    return text ? QStringLiteral("=") + *text : QStringLiteral("-");
}

void describeOne(const QWidget *w, QString &out)
{
    out += QLatin1String(w->metaObject()->className());
    out += QLatin1Char('|') + w->objectName();
    out += QLatin1Char('|') + w->accessibleName();
    out += QLatin1Char('|') + w->toolTip();
    // A widget not yet shown counts as hidden only when it was hidden on purpose.
    const bool hidden = w->testAttribute(Qt::WA_WState_ExplicitShowHide) && w->testAttribute(Qt::WA_WState_Hidden);
    out += hidden ? QLatin1String("|hidden") : QLatin1String("|shown");
    out += w->isEnabled() ? QLatin1String("|on") : QLatin1String("|off");
    // The type checks are independent, so a widget matching several types appends each part in
    // turn.
    if (const auto *row = qobject_cast<const SettingRow *>(w)) {
        const SettingRowSpec &spec = row->spec();
        out += QLatin1Char('|') + spec.title + optionalText(spec.subtitle) + optionalText(spec.value);
        out += spec.chevron ? QLatin1String("|chevron") : QLatin1String("|");
        out += spec.destructive ? QLatin1String("|danger") : QLatin1String("|");
        out += spec.onTap ? QLatin1String("|taps") : QLatin1String("|");
    }
    if (const auto *row = qobject_cast<const SwitchRow *>(w))
        out += row->isChecked() ? QLatin1String("|checked") : QLatin1String("|unchecked");
    if (const auto *block = qobject_cast<const TextBlock *>(w))
        out += QLatin1Char('|') + block->text();
    if (const auto *label = qobject_cast<const QLabel *>(w))
        out += QLatin1Char('|') + label->text();
    if (const auto *button = qobject_cast<const QAbstractButton *>(w))
        out += QLatin1Char('|') + button->text() + (button->isChecked() ? QLatin1String("|x") : QLatin1String("|"));
    for (const QByteArray &name : w->dynamicPropertyNames()) {
        // Qt's own bookkeeping names start with an underscore.
        if (name.startsWith("_q_"))
            continue;
        // Values go through QVariant::toString, so a property type with no string form shows as
        // empty.
        out += QLatin1Char('|') + QString::fromLatin1(name) + QLatin1Char('=') + w->property(name).toString();
    }
    out += QLatin1Char('\n');
}

} // namespace

QString describeShown(const QWidget *root)
{
    QString out;
    if (!root)
        return out;
    describeOne(root, out);
    // findChildren searches recursively by default, so descendants at every depth are listed after
    // the root, in the order Qt returns them.
    for (const QWidget *child : root->findChildren<QWidget *>())
        describeOne(child, out);
    return out;
}

RebuildGate::RebuildGate(QWidget *screen, std::function<void()> rebuild)
    : QObject(screen), m_screen(screen), m_rebuild(std::move(rebuild))
{
    // The filter is application-wide so presses on any descendant of the screen are seen; without
    // a QApplication no hold ever happens.
    if (qApp)
        qApp->installEventFilter(this);
}

void RebuildGate::schedule()
{
    // Repeated calls before the queued run collapse into one rebuild; while a press is held, the
    // request only stays pending.
    m_pending = true;
    if (m_queued || m_held)
        return;
    m_queued = true;
    // A zero-delay single shot runs once control returns to the event loop, and it is tied to this
    // gate as its context object.
    QTimer::singleShot(0, this, &RebuildGate::run);
}

void RebuildGate::run()
{
    m_queued = false;
    // If a press began after scheduling, the request stays pending and the release path queues it
    // again.
    if (!m_pending || m_held || !m_screen)
        return;
    m_pending = false;
    // Runs from a copy, so the call does not depend on m_rebuild staying intact while it runs.
    const auto rebuild = m_rebuild;
    if (rebuild)
        rebuild();
}

bool RebuildGate::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    // Only presses on the screen itself or its descendants hold rebuilds; presses elsewhere leave
    // them free.
    if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick) {
        auto *w = qobject_cast<QWidget *>(watched);
        if (w && m_screen && (w == m_screen || m_screen->isAncestorOf(w)))
            m_held = true;
    } else if (type == QEvent::MouseButtonRelease && m_held) {
        // The last button up, wherever it went.
        if (static_cast<QMouseEvent *>(event)->buttons() == Qt::NoButton) {
            m_held = false;
            // After the release has reached its widget and the click has run.
            if (m_pending && !m_queued) {
                m_queued = true;
                QTimer::singleShot(0, this, &RebuildGate::run);
            }
        }
    }
    // Events always pass on unchanged; the gate only observes them.
    return false;
}

} // namespace kiv
