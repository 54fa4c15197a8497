#pragma once
// The root view's stack of full pages above the home page. A pushed page is
// awaited for its result: a text, or none when the user closed it. Overlays
// (dialogs, sheets) lie above the pages, inside the notice host.
#include "core/clock.h"

#include <QCoro/QCoroTask>

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

class QLabel;
class QStackedLayout;
class QHBoxLayout;

namespace kiv {

// Outlives the page: a coroutine awaiting `done` resumes even when the window
// is torn down while the page is open.
class PageResult : public QObject
{
    Q_OBJECT
public:
    bool isDone() const { return m_done; }
    const std::optional<QString> &value() const { return m_value; }
    void finish(std::optional<QString> value);

Q_SIGNALS:
    void done();

private:
    bool m_done = false;
    std::optional<QString> m_value;
};

// A full page with a top bar: back button, title at the start, actions at the end.
class PageFrame : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kBarHeight = 56;

    PageFrame(QWidget *content, const QString &title, QWidget *parent = nullptr);

    QWidget *content() const { return m_content; }
    QString title() const;
    void setTitle(const QString &title);
    // Adds a control at the end of the top bar.
    void addAction(QWidget *action);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QWidget *m_content;
    QLabel *m_title;
    QHBoxLayout *m_actions;
};

class Navigator : public QWidget
{
    Q_OBJECT
public:
    explicit Navigator(QWidget *parent = nullptr);
    ~Navigator() override;

    // The page under every pushed page; it is never popped. Replacing it
    // deletes the old one later, so a click inside it can finish.
    void setHome(QWidget *home);
    QWidget *home() const { return m_home; }

    // Pushes `page` in a frame with a top bar titled `title`. The wait ends
    // with the result the page was popped with, or none.
    QCoro::Task<std::optional<QString>> push(QWidget *page, QString title);
    // Pushes `page` as it is, filling the view (it draws its own bar).
    QCoro::Task<std::optional<QString>> pushFull(QWidget *page);
    // The same without waiting: the result carrier.
    std::shared_ptr<PageResult> open(QWidget *page, const QString &title);
    std::shared_ptr<PageResult> openFull(QWidget *page);

    // Pops the top page with `result`; the home page stays.
    void pop(std::optional<QString> result = std::nullopt);
    // Pops the page that holds `inside`, and every page above it.
    bool popPage(const QWidget *inside, std::optional<QString> result = std::nullopt);

    int depth() const { return int(m_pages.size()); }
    // The top pushed page as it was given (its content), or none.
    QWidget *topPage() const;
    // The frame of a page pushed with a title, or none.
    PageFrame *frameOf(const QWidget *page) const;

    // The navigator that holds `place`, or none.
    static Navigator *of(const QWidget *place);
    // The application's one navigator, while it exists.
    static Navigator *current();
    static void setCurrent(Navigator *navigator);

    // Up to 30 looks, 100 ms apart, for the application's navigator; true
    // when it exists and is shown.
    static QCoro::Task<bool> waitForCurrent(std::shared_ptr<Clock> clock);

Q_SIGNALS:
    void pagesChanged();

private:
    struct Entry
    {
        QPointer<QWidget> container; // the frame, or the page itself
        QPointer<QWidget> page;
        std::shared_ptr<PageResult> result;
    };

    std::shared_ptr<PageResult> place(QWidget *page, QWidget *container);
    void removeAt(int index, std::optional<QString> result);
    void showTop();

    QStackedLayout *m_stack;
    QPointer<QWidget> m_home;
    QList<Entry> m_pages;
};

} // namespace kiv
