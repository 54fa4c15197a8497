/*
 * Implements the shared settings page and its helpers. Answer readers turn a prompt's answer into
 * a SettingsChange or drop it, and storeSettings sends the change either to a plain save or to
 * _Apply::apply, which saves and then reconnects. _Page hosts a scroll area whose content it
 * replaces on each rebuild. The controller's changed signal schedules a rebuild through a
 * RebuildGate, rebuild calls the subclass's build(), and a matching fingerprint keeps the rows
 * already in place. Row builders run taps as coroutines through start(), which counts them in
 * m_running until each ends; after every wait, each coroutine checks that what it uses still
 * exists.
 */
#include "features/settings/presentation/settings_page.h"

#include "app_controller.h"
#include "core/async.h"
#include "core/widgets/row_group.h"
#include "core/widgets/setting_row.h"
#include "core/widgets/shown_state.h"
#include "core/widgets/switch_row.h"
#include "core/widgets/thin_scroll_bar.h"
#include "navigator.h"

#include <QCoro/QCoroSignal>

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace kiv {

namespace answers {

AnswerReader wholeNumber(settings_rules::Range range, std::function<void(AppSettings &, qint64)> set)
{
    return [range, set](const std::optional<QString> &answer) -> std::optional<SettingsChange> {
        bool ok = false;
        // Spaces around the number are accepted: " 1080 " parses as 1080. A dismissed prompt reads
        // as empty text, which fails to parse and is dropped, as is any number outside the range.
        const qint64 n = answer.value_or(QString()).trimmed().toLongLong(&ok);
        if (!ok || !range.holds(n))
            return std::nullopt;
        // The change holds the parsed number, not the answer text, so it stores the same value
        // whenever it runs.
        return [set, n](AppSettings &s) { set(s, n); };
    };
}

AnswerReader nonEmpty(std::function<void(AppSettings &, QString)> set)
{
    return [set](const std::optional<QString> &answer) -> std::optional<SettingsChange> {
        // A dismissed prompt and an empty answer are both dropped. Whitespace-only text passes,
        // because nothing here trims it.
        if (!answer || answer->isEmpty())
            return std::nullopt;
        const QString text = *answer;
        return [set, text](AppSettings &s) { set(s, text); };
    };
}

AnswerReader anyText(std::function<void(AppSettings &, QString)> set)
{
    return [set](const std::optional<QString> &answer) -> std::optional<SettingsChange> {
        // Only a dismissed prompt is dropped; an empty answer gives a change that stores empty
        // text.
        if (!answer)
            return std::nullopt;
        const QString text = *answer;
        return [set, text](AppSettings &s) { set(s, text); };
    };
}

AnswerReader matching(std::function<bool(const QString &)> allowed, std::function<void(AppSettings &, QString)> set)
{
    return [allowed, set](const std::optional<QString> &answer) -> std::optional<SettingsChange> {
        // `allowed` sees the answer untrimmed, exactly as typed.
        if (!answer || !allowed(*answer))
            return std::nullopt;
        const QString text = *answer;
        return [set, text](AppSettings &s) { set(s, text); };
    };
}

AnswerReader lines(std::function<void(AppSettings &, QStringList)> set)
{
    return [set](const std::optional<QString> &answer) -> std::optional<SettingsChange> {
        if (!answer)
            return std::nullopt;
        QStringList rules;
        // Splits on \n only; a \r left at a line end is removed by trimmed(). An empty answer
        // gives an empty list, which clears the rules.
        for (const QString &line : answer->split(QLatin1Char('\n'))) {
            const QString rule = line.trimmed();
            if (!rule.isEmpty())
                rules.append(rule);
        }
        return [set, rules](AppSettings &s) { set(s, rules); };
    };
}

} // namespace answers

QCoro::Task<> _Apply::apply(AppController *app, SettingsChange change)
{
    // The QPointer becomes null if the controller is deleted during the save, so reconnectIfNeeded
    // is never called on a deleted controller.
    QPointer<AppController> self(app);
    auto saving = app->saveSettings(std::move(change));
    co_await std::move(saving);
    if (!self)
        co_return;
    auto reconnecting = self->reconnectIfNeeded();
    co_await std::move(reconnecting);
}

QCoro::Task<> storeSettings(AppController *app, SavePath path, SettingsChange change)
{
    // The save path skips the reconnect; the apply path awaits both the save and the reconnect.
    auto step = path == SavePath::apply ? _Apply::apply(app, std::move(change)) : app->saveSettings(std::move(change));
    co_await std::move(step);
}

_Page::_Page(AppController *app, QString title, QWidget *parent) : QWidget(parent), m_app(app)
{
    setWindowTitle(title);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("pageScroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea#pageScroll { background: transparent; }"));
    useThinScrollBar(m_scroll);
    layout->addWidget(m_scroll);
    // Rebuilds run only through the gate's callback; scheduleRebuild just asks the gate.
    m_gate = new RebuildGate(this, [this] { rebuild(); });
    // Without a controller no signal is connected, and rebuild returns at once, so the page stays
    // empty.
    if (m_app)
        connect(m_app, &AppController::changed, this, &_Page::scheduleRebuild);
    // The first build waits for the subclass to exist.
    scheduleRebuild();
}

bool _Page::shown(const QPointer<_Page> &page)
{
    if (!page)
        return false;
    // A page taken off its navigator lingers until deleted; it no longer counts.
    const Navigator *nav = Navigator::of(page);
    // A page outside any navigator counts as shown. A page inside a navigator counts only while
    // the navigator still has a frame for it.
    return !nav || nav->frameOf(page) != nullptr;
}

void _Page::showEvent(QShowEvent *event)
{
    // A page shown before its scheduled build has run is built at once, so it never appears empty.
    // Later showings keep the rows already in place.
    if (!m_built)
        rebuild();
    QWidget::showEvent(event);
}

void _Page::scheduleRebuild()
{
    m_gate->schedule();
}

void _Page::rebuild()
{
    if (!m_app)
        return;
    // The first build always installs its content; only later builds may be skipped by the
    // fingerprint check.
    const bool first = !m_built;
    m_built = true;
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("pageContent"));
    content->setAutoFillBackground(false);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(kSide, m_top, kSide, kBottom);
    column->setSpacing(0);
    // build() may return nullptr for rows left out; those are skipped.
    for (QWidget *child : build())
        if (child)
            column->addWidget(child);
    column->addStretch(1);

    // The rows' taps hold values of the settings they were built from; with
    // those and everything shown the same, the rows in place stay.
    const QString shown =
        describeShown(content) + QString::fromStdString(m_app->settings.toJson().dump()) + QString::number(m_top);
    if (!first && shown == m_shown) {
        // The new content has no parent yet, so deleting it here frees it at once.
        delete content;
        return;
    }
    m_shown = shown;
    ++m_builds;

    // Keyboard focus and scroll position survive the rebuild.
    QString focused;
    // Focus is remembered only when it lies inside the current content, and by objectName. Rows
    // are named after their titles, so the widget with the same name in the new content gets focus
    // back.
    if (QWidget *f = QApplication::focusWidget(); f && m_scroll->widget() && m_scroll->widget()->isAncestorOf(f))
        focused = f->objectName();
    // The scroll offset is read before the old content is taken out.
    const int scrolled = m_scroll->verticalScrollBar()->value();

    if (QWidget *old = m_scroll->takeWidget()) {
        old->hide();
        // The old content is hidden at once but destroyed later in the event loop, so code still
        // running on its widgets in this turn does not touch freed objects.
        old->deleteLater();
    }
    m_scroll->setWidget(content);
    // The scroll area fills its widget; the page frame's own background shows instead.
    content->setAutoFillBackground(false);
    // Puts the new content at the scroll offset the old content had.
    m_scroll->verticalScrollBar()->setValue(scrolled);
    if (!focused.isEmpty())
        if (auto *again = content->findChild<QWidget *>(focused))
            again->setFocus(Qt::OtherFocusReason);
}

void _Page::start(QCoro::Task<> task)
{
    // The count rises before the task starts; the guard in _track lowers it when the tracking
    // coroutine ends.
    ++m_running;
    fireAndForget(_track(QPointer<_Page>(this), std::move(task)), "settings row");
}

QCoro::Task<> _Page::_track(QPointer<_Page> self, QCoro::Task<> task)
{
    // The guard's destructor runs when the coroutine frame is destroyed, so m_running also falls
    // if the awaited task throws. The QPointer skips the decrement if the page is already gone.
    struct Count
    {
        QPointer<_Page> page;
        ~Count()
        {
            if (page)
                --page->m_running;
        }
    } count{self};
    co_await std::move(task);
}

SwitchRow *_Page::toggle(QString title, std::optional<QString> subtitle, bool value, SavePath path,
                         std::function<void(AppSettings &, bool)> set, std::function<void(bool)> atOnce,
                         std::function<void(AppController *)> afterSave)
{
    // The save is started first and atOnce is called right after, so atOnce runs with the new
    // value before the save completes.
    auto *row = new SwitchRow(title, std::move(subtitle), value, [this, path, set, atOnce, afterSave](bool next) {
        start(_switch(next, path, set, afterSave));
        if (atOnce)
            atOnce(next);
    });
    row->setObjectName(title);
    return row;
}

QCoro::Task<> _Page::_switch(bool value, SavePath path, std::function<void(AppSettings &, bool)> set,
                             std::function<void(AppController *)> afterSave)
{
    // Copying the controller into a QPointer lets the check after the await see whether it was
    // deleted in the meantime.
    QPointer<AppController> app = m_app;
    if (!app)
        co_return;
    SettingsChange change = [set, value](AppSettings &s) { set(s, value); };
    auto step = storeSettings(app, path, std::move(change));
    co_await std::move(step);
    // afterSave runs only when the controller still exists after the save.
    if (afterSave && app)
        afterSave(app);
}

SettingRow *_Page::entry(QString title, std::optional<QString> subtitle, std::optional<QString> value, QString prompt,
                         AskTextOptions ask, SavePath path, AnswerReader read)
{
    // Each tap starts a new coroutine with its own copies of the prompt, options and reader.
    return action(std::move(title), std::move(subtitle), std::move(value),
                  [this, prompt, ask, path, read] { start(_ask(prompt, ask, path, read)); });
}

QCoro::Task<> _Page::_ask(QString prompt, AskTextOptions ask, SavePath path, AnswerReader read)
{
    QPointer<_Page> self(this);
    QPointer<AppController> app = m_app;
    auto asked = askText(this, std::move(prompt), std::move(ask));
    const std::optional<QString> answer = co_await std::move(asked);
    // The answer is thrown away if the page was closed or taken off its navigator while the prompt
    // was open, or if the controller is gone.
    if (!shown(self) || !app)
        co_return;
    const std::optional<SettingsChange> change = read(answer);
    if (!change)
        co_return;
    auto step = storeSettings(app, path, *change);
    co_await std::move(step);
}

SettingRow *_Page::action(QString title, std::optional<QString> subtitle, std::optional<QString> value,
                          std::function<void()> onTap, Icon icon)
{
    SettingRowSpec spec;
    spec.title = title;
    spec.subtitle = std::move(subtitle);
    spec.value = std::move(value);
    spec.onTap = std::move(onTap);
    spec.icon = std::move(icon);
    // Action rows always carry a chevron; info rows have neither a chevron nor a tap.
    spec.chevron = true;
    auto *row = new SettingRow(std::move(spec));
    row->setObjectName(title);
    return row;
}

SettingRow *_Page::info(QString title, std::optional<QString> value)
{
    SettingRowSpec spec;
    spec.title = title;
    spec.value = std::move(value);
    auto *row = new SettingRow(std::move(spec));
    row->setObjectName(title);
    return row;
}

RowGroup *_Page::group(const QList<QWidget *> &rows)
{
    auto *g = new RowGroup;
    // Null entries are skipped, so pages can pass nullptr for rows that are left out.
    for (QWidget *row : rows)
        if (row)
            g->addRow(row);
    return g;
}

QWidget *_Page::gap(int height)
{
    // The spacer has no parent; the layout it is added to takes ownership.
    auto *w = new QWidget;
    w->setFixedHeight(height);
    return w;
}

QCoro::Task<> _go(QWidget *place, QWidget *page)
{
    // Falls back to the current navigator when `place` is not inside one. With no navigator at
    // all, the page is deleted, because nothing would own it, and the task completes at once.
    Navigator *nav = Navigator::of(place);
    if (!nav)
        nav = Navigator::current();
    if (!nav) {
        delete page;
        co_return;
    }
    // The page's window title becomes the top bar's title; the await lasts until the page is
    // closed.
    auto step = nav->push(page, page->windowTitle());
    co_await std::move(step);
}

} // namespace kiv
