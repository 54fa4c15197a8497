#pragma once
// What every settings page shares: the scrolling page `_Page` that builds its
// rows from the settings in force and builds them again on every change, the
// two ways of saving, and `_go`, which shows a page until it is closed.
#include "core/widgets/icons.h"
#include "core/widgets/prompts.h"
#include "core/widgets/row_group.h"
#include "core/widgets/setting_row.h"
#include "core/widgets/switch_row.h"
#include "features/settings/app_settings.h"
#include "features/settings/settings_rules.h"

#include <QCoro/QCoroTask>

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QScrollArea;
class QVBoxLayout;

namespace kiv {

class RebuildGate;

class AppController;

// How a row stores its change: "apply" for what changes the core's
// configuration (store, then reconnect when connected), "save" for the rest.
enum class SavePath { apply, save };

using SettingsChange = std::function<void(AppSettings &)>;

// Reads a prompt's answer (none when it was dismissed): the change to store,
// or none when the answer is dropped.
using AnswerReader = std::function<std::optional<SettingsChange>(const std::optional<QString> &answer)>;

namespace answers {
// A whole number within [low, high]; anything else is dropped.
AnswerReader wholeNumber(settings_rules::Range range, std::function<void(AppSettings &, qint64)> set);
// A text that is not empty, as typed.
AnswerReader nonEmpty(std::function<void(AppSettings &, QString)> set);
// Any answer that came back, the empty one included.
AnswerReader anyText(std::function<void(AppSettings &, QString)> set);
// A text that `allowed` accepts, as typed.
AnswerReader matching(std::function<bool(const QString &)> allowed, std::function<void(AppSettings &, QString)> set);
// One rule per line: lines trimmed, empty ones dropped; an empty answer clears.
AnswerReader lines(std::function<void(AppSettings &, QStringList)> set);
} // namespace answers

struct _Apply
{
    // Stores the change, then connects again to the selected server while
    // connected, so that the core runs with it.
    static QCoro::Task<> apply(AppController *app, SettingsChange change);
};

// Stores `change` the way `path` says.
QCoro::Task<> storeSettings(AppController *app, SavePath path, SettingsChange change);

class _Page : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kSide = 20;
    static constexpr int kTop = 8;
    static constexpr int kBottom = 24;
    static constexpr int kGroupGap = 16;

    _Page(AppController *app, QString title, QWidget *parent = nullptr);

    QString title() const { return windowTitle(); }
    AppController *app() const { return m_app; }
    // Row work (prompts and saves) still running.
    int running() const { return m_running; }
    // How many times the rows were replaced (a change that altered nothing shown replaces none).
    int builds() const { return m_builds; }

    // True while the page exists and, once pushed, is still on its navigator.
    static bool shown(const QPointer<_Page> &page);

protected:
    // The controls of the page, top to bottom, for the settings in force.
    virtual QList<QWidget *> build() = 0;
    void setTopInset(int top) { m_top = top; }

    // Row builders. Each row names its title, subtitle, value, what a tap
    // does and how the change is stored.
    SwitchRow *toggle(QString title, std::optional<QString> subtitle, bool value, SavePath path,
                      std::function<void(AppSettings &, bool)> set, std::function<void(bool)> atOnce = {},
                      std::function<void(AppController *)> afterSave = {});

    template <typename K>
    SettingRow *choice(QString title, std::optional<QString> subtitle, std::optional<QString> value, QString prompt,
                       std::vector<std::pair<K, QString>> options, std::optional<K> current, SavePath path,
                       std::function<void(AppSettings &, K)> set, Icon icon = {})
    {
        return action(
            std::move(title), std::move(subtitle), std::move(value),
            [this, prompt, options, current, path, set] { start(_choose<K>(prompt, options, current, path, set)); },
            std::move(icon));
    }

    SettingRow *entry(QString title, std::optional<QString> subtitle, std::optional<QString> value, QString prompt,
                      AskTextOptions ask, SavePath path, AnswerReader read);

    // A row with a chevron whose tap runs `onTap`.
    SettingRow *action(QString title, std::optional<QString> subtitle, std::optional<QString> value,
                       std::function<void()> onTap, Icon icon = {});
    // A row that only shows a value.
    SettingRow *info(QString title, std::optional<QString> value);

    // Rows in one card; none entries (rows left out) are skipped.
    static RowGroup *group(const QList<QWidget *> &rows);
    static QWidget *gap(int height);

    // Starts row work that checks after each wait that the page is still shown.
    void start(QCoro::Task<> task);

    void showEvent(QShowEvent *event) override;

private:
    template <typename K>
    QCoro::Task<> _choose(QString prompt, std::vector<std::pair<K, QString>> options, std::optional<K> current,
                          SavePath path, std::function<void(AppSettings &, K)> set)
    {
        QPointer<_Page> self(this);
        QPointer<AppController> app = m_app;
        auto asked = pickOption<K>(this, std::move(prompt), std::move(options), current);
        const std::optional<K> picked = co_await std::move(asked);
        if (!picked || !shown(self) || !app)
            co_return;
        const K key = *picked;
        // Named: g++ 12 destroys temporaries inside a co_await expression twice.
        SettingsChange change = [set, key](AppSettings &s) { set(s, key); };
        auto step = storeSettings(app, path, std::move(change));
        co_await std::move(step);
    }
    QCoro::Task<> _ask(QString prompt, AskTextOptions ask, SavePath path, AnswerReader read);
    QCoro::Task<> _switch(bool value, SavePath path, std::function<void(AppSettings &, bool)> set,
                          std::function<void(AppController *)> afterSave);
    static QCoro::Task<> _track(QPointer<_Page> self, QCoro::Task<> task);

    // Deferred and coalesced: a click whose row is replaced still finishes.
    void scheduleRebuild();
    void rebuild();

    QPointer<AppController> m_app;
    QScrollArea *m_scroll;
    RebuildGate *m_gate;
    int m_top = kTop;
    int m_running = 0;
    int m_builds = 0;
    bool m_built = false;
    // What the rows in place show, and the settings their taps were built from.
    QString m_shown;
};

// Shows `page` on the navigator of `place` under a top bar with the page's
// title; completes when it is closed (back button or Escape).
QCoro::Task<> _go(QWidget *place, QWidget *page);

} // namespace kiv
