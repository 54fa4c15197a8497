/*
 * Implements the page stack. Navigator keeps a list of entries (container, page, result carrier)
 * mirrored in a stacked layout whose index 0 holds the home widget. open and openFull go through
 * place, which appends the entry, watches the page's destruction and shows the top. push and
 * pushFull then await the carrier's done signal. Every removal goes through removeAt, which drops
 * the entry, schedules its container for deletion and shows the new top before finishing the
 * result. A file-wide guarded pointer records the application's navigator, which waitForCurrent
 * polls for and then waits to see shown through ShowWatch.
 */
#include "navigator.h"

#include "core/async.h"
#include "core/i18n/l.h"
#include "core/theme/app_colors.h"
#include "core/theme/theme.h"
#include "core/widgets/icon_action.h"

#include <QCoro/QCoroSignal>

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QShortcut>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

namespace kiv {

namespace {

// Completes `done` on a later turn once `widget` is shown, or when it goes.
class ShowWatch : public QObject
{
public:
    ShowWatch(QWidget *widget, SharedCompletion<Done> done) : m_widget(widget), m_done(std::move(done))
    {
        widget->installEventFilter(this);
        // A destroyed widget will never be shown, so its destruction also ends the wait; the wake
        // is queued so the waiter resumes on a later turn rather than inside the destruction.
        connect(widget, &QObject::destroyed, this, [this] {
            QMetaObject::invokeMethod(
                this, [this] { wake(); }, Qt::QueuedConnection);
        });
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // After the show has finished: what waits may open a dialog.
        if (watched == m_widget && event->type() == QEvent::Show)
            QMetaObject::invokeMethod(
                this, [this] { wake(); }, Qt::QueuedConnection);
        // Returning false lets the Show event reach the widget as usual; the filter only observes.
        return false;
    }

private:
    void wake()
    {
        // Both a show and a destruction, or two shows, can queue a wake, so only the first one
        // completes.
        if (!m_done.finished())
            m_done.complete(Done{});
    }
    // Guarded pointer: once the widget is gone it reads null, so eventFilter never matches a stale
    // address.
    QPointer<QWidget> m_widget;
    SharedCompletion<Done> m_done;
};

} // namespace

namespace {
// Set through setCurrent and cleared by the recorded navigator's destructor; being guarded, it
// also reads null once that navigator is deleted.
QPointer<Navigator> g_current;
} // namespace

void PageResult::finish(std::optional<QString> value)
{
    // The first call wins, so a page destroyed after it was popped, or popped twice, neither
    // changes the value nor emits done again.
    if (m_done)
        return;
    m_done = true;
    m_value = std::move(value);
    Q_EMIT done();
}

// Puts a fixed-height bar (back button, a title taking the spare width, then an action row) above
// the content. The content is reparented into the frame and gets all the remaining height.
PageFrame::PageFrame(QWidget *content, const QString &title, QWidget *parent) : QWidget(parent), m_content(content)
{
    setObjectName(QStringLiteral("pageFrame"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("pageBar"));
    bar->setFixedHeight(kBarHeight);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(8, 8, 8, 8);
    row->setSpacing(8);
    auto *back = new IconAction(
        icons::back(), L::tr(QStringLiteral("Назад")),
        [this] {
            // The navigator is looked up through the parent chain at click time. popPage also
            // removes any pages above this one.
            if (Navigator *nav = Navigator::of(this))
                nav->popPage(m_content);
        },
        bar);
    back->setObjectName(QStringLiteral("pageBack"));
    row->addWidget(back);
    m_title = new QLabel(title, bar);
    m_title->setObjectName(QStringLiteral("pageTitle"));
    // Plain text, so a title containing markup is shown literally.
    m_title->setTextFormat(Qt::PlainText);
    m_title->setFont(text_styles::titleLarge.font());
    row->addWidget(m_title, 1);
    m_actions = new QHBoxLayout;
    m_actions->setSpacing(4);
    row->addLayout(m_actions);

    column->addWidget(bar);
    content->setParent(this);
    column->addWidget(content, 1);
}

QString PageFrame::title() const
{
    return m_title->text();
}

void PageFrame::setTitle(const QString &title)
{
    m_title->setText(title);
}

void PageFrame::addAction(QWidget *action)
{
    m_actions->addWidget(action);
}

void PageFrame::paintEvent(QPaintEvent *)
{
    // Pages are opaque: the page below never shows through.
    QPainter p(this);
    p.fillRect(rect(), AppColors::of(this).background);
    // The title colour follows the current theme on each paint, and the palette is set only when
    // it differs, because setting a palette schedules another repaint.
    QPalette pal = m_title->palette();
    pal.setColor(QPalette::WindowText, AppColors::of(this).textPrimary);
    if (m_title->palette() != pal)
        m_title->setPalette(pal);
}

Navigator::Navigator(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("navigator"));
    m_stack = new QStackedLayout(this);
    m_stack->setContentsMargins(0, 0, 0, 0);
    // Escape closes the top page with no result while focus is anywhere inside the navigator. With
    // no pages it does nothing, so home stays.
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    QObject::connect(escape, &QShortcut::activated, this, [this] {
        if (!m_pages.isEmpty())
            pop();
    });
}

Navigator::~Navigator()
{
    if (g_current == this)
        g_current = nullptr;
    // Every waiter learns that its page is gone.
    const auto pages = m_pages;
    // The list is copied and emptied before finishing. A waiter resuming inside finish then finds
    // no pages, and the loop never walks a list that is changing.
    m_pages.clear();
    for (const Entry &e : pages)
        e.result->finish(std::nullopt);
}

void Navigator::setHome(QWidget *home)
{
    if (m_home == home)
        return;
    // The new home is inserted at index 0 before the old one is removed, so the layout always has
    // a widget. The old home is only hidden now and deleted later.
    QPointer<QWidget> old = m_home;
    m_home = home;
    m_stack->insertWidget(0, home);
    if (old) {
        m_stack->removeWidget(old);
        old->hide();
        old->deleteLater();
    }
    showTop();
}

std::shared_ptr<PageResult> Navigator::open(QWidget *page, const QString &title)
{
    auto *frame = new PageFrame(page, title, this);
    return place(page, frame);
}

std::shared_ptr<PageResult> Navigator::openFull(QWidget *page)
{
    return place(page, page);
}

std::shared_ptr<PageResult> Navigator::place(QWidget *page, QWidget *container)
{
    // For openFull the container is the page itself; for open it is the PageFrame. The page
    // pointer is what topPage and frameOf read.
    Entry e{container, page, std::make_shared<PageResult>()};
    m_pages.append(e);
    m_stack->addWidget(container);
    // A page deleted by its owner counts as closed.
    QObject::connect(page, &QObject::destroyed, this, [this, result = e.result] {
        for (int i = 0; i < m_pages.size(); ++i)
            if (m_pages[i].result == result) {
                removeAt(i, std::nullopt);
                return;
            }
    });
    showTop();
    return e.result;
}

QCoro::Task<std::optional<QString>> Navigator::push(QWidget *page, QString title)
{
    auto result = open(page, title);
    // A pagesChanged handler can close the page during open, and done would not be emitted again,
    // so the wait is skipped when the result is already finished.
    if (!result->isDone())
        co_await qCoro(result.get(), &PageResult::done);
    co_return result->value();
}

QCoro::Task<std::optional<QString>> Navigator::pushFull(QWidget *page)
{
    auto result = openFull(page);
    if (!result->isDone())
        co_await qCoro(result.get(), &PageResult::done);
    co_return result->value();
}

void Navigator::pop(std::optional<QString> result)
{
    // With no pages it does nothing: home is never popped.
    if (!m_pages.isEmpty())
        removeAt(int(m_pages.size()) - 1, std::move(result));
}

bool Navigator::popPage(const QWidget *inside, std::optional<QString> result)
{
    // Searches from the top, so the innermost page holding `inside` wins. With pages A, B, C and
    // `inside` in B, C is removed with no result, then B with `result`, and A stays.
    for (int i = int(m_pages.size()) - 1; i >= 0; --i) {
        const QWidget *c = m_pages[i].container;
        // A null container (its widget already gone) is skipped; isAncestorOf also matches widgets
        // nested deeper inside the container.
        if (c && (c == inside || c->isAncestorOf(inside))) {
            // Pages above it go first, without a result.
            while (int(m_pages.size()) - 1 > i)
                removeAt(int(m_pages.size()) - 1, std::nullopt);
            removeAt(i, std::move(result));
            return true;
        }
    }
    return false;
}

void Navigator::removeAt(int index, std::optional<QString> result)
{
    // The entry leaves the list first, so handlers run from showTop or finish see the stack
    // without it.
    const Entry e = m_pages.takeAt(index);
    if (e.container) {
        m_stack->removeWidget(e.container);
        e.container->hide();
        // Later, so the click that closed it can finish.
        e.container->deleteLater();
    }
    showTop();
    // Finished after showTop, so whatever reacts to the result already finds the new top page
    // current.
    e.result->finish(std::move(result));
}

void Navigator::showTop()
{
    // The top is the last pushed container, or home when no pages remain; it can be null when no
    // home was set.
    QWidget *top = m_pages.isEmpty() ? m_home.data() : m_pages.last().container.data();
    if (top) {
        m_stack->setCurrentWidget(top);
        // Focus moves only while the navigator is shown and not already inside the top, so a page
        // keeps the control the user was in.
        if (isVisible() && !top->isAncestorOf(focusWidget()))
            top->setFocus();
    }
    Q_EMIT pagesChanged();
}

QWidget *Navigator::topPage() const
{
    return m_pages.isEmpty() ? nullptr : m_pages.last().page.data();
}

PageFrame *Navigator::frameOf(const QWidget *page) const
{
    // Only pages pushed with a title have a container different from the page, so openFull pages
    // give null.
    for (const Entry &e : m_pages)
        if (e.page == page && e.container != e.page)
            return qobject_cast<PageFrame *>(e.container.data());
    return nullptr;
}

Navigator *Navigator::of(const QWidget *place)
{
    // Starts at `place` itself and climbs parents, so the nearest enclosing navigator is returned.
    for (const QWidget *w = place; w; w = w->parentWidget())
        if (auto *nav = qobject_cast<Navigator *>(const_cast<QWidget *>(w)))
            return nav;
    return nullptr;
}

Navigator *Navigator::current()
{
    return g_current.data();
}

void Navigator::setCurrent(Navigator *navigator)
{
    g_current = navigator;
}

QCoro::Task<bool> Navigator::waitForCurrent(std::shared_ptr<Clock> clock)
{
    // At most 30 sleeps of 100 ms, about 3 s in all. The loop stops as soon as a navigator is
    // recorded.
    for (int i = 0; i < 30 && !current(); ++i)
        co_await clock->sleep(100);
    QPointer<Navigator> nav = current();
    // A question raised while the window is away is asked when it is back,
    // never skipped: skipped, it would count as an answer.
    while (nav && !nav->isVisible()) {
        // Each round gets a fresh completion and watch, ended by a show or by the navigator's
        // deletion. The loop then checks again, since the window may be hidden again before the
        // coroutine resumes, and the guarded pointer ends it on deletion.
        SharedCompletion<Done> back;
        auto *watch = new ShowWatch(nav, back);
        co_await back.wait();
        delete watch;
    }
    // False when no navigator was recorded within the polls or it was deleted while waiting.
    co_return nav && nav->isVisible();
}

} // namespace kiv
