/*
 * Drives the settings screen end to end over a recording engine: the constructor merges a JSON
 * patch into the stored settings, starts the fixture with a selected server and shows the window,
 * and the helpers then open pages, find rows by title, tap them and answer the bottom sheets those
 * taps open. Nearly every step ends in a bounded wait (2000 ms, or 3000 ms in finish) or in
 * settle(), because pages, sheets and saves complete through the event loop rather than inside the
 * call. Tests read results back through stored(), which reloads the settings from Storage, and
 * through starts(), which counts engine starts to detect a reconnect.
 */
#pragma once
// The settings screen in a real window over the scripted engine: opens pages
// by their rows, answers the prompts like a user and reads what was stored.
#include "app_controller.h"
#include "core/async.h"
#include "core/storage/key_source.h"
#include "core/storage/protected_store.h"
#include "core/widgets/bottom_sheet.h"
#include "core/widgets/notification_host.h"
#include "core/widgets/primary_button.h"
#include "core/widgets/setting_row.h"
#include "features/settings/presentation/settings_page.h"
#include "features/settings/presentation/settings_screen.h"
#include "navigator.h"
#include "screen_fixture.h"
#include "storage/storage.h"
#include "wait_task.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

namespace kiv::test {

// The engine's log, clear and auto-start, recorded.
class SettingsEngine : public ScriptedEngine
{
public:
    // Text that logs() returns; clearLogs() empties it.
    QString logText;
    // Counts clearLogs() calls.
    int clears = 0;
    // Each setAutoBoot argument, in call order.
    QList<bool> autoBoots;

    QString logs() const override { return logText; }
    void clearLogs() override
    {
        ++clears;
        logText.clear();
    }
    QCoro::Task<> setAutoBoot(bool on) override
    {
        autoBoots << on;
        co_return;
    }
};

// A keychain that answers only when released: every settings save waits
// inside its protected-store write until then.
class HeldKeys : public KeySource
{
public:
    // Replaces any earlier gate with a fresh, uncompleted one, so key() calls made after this
    // suspend.
    void hold() { m_gate = SharedCompletion<Done>(); }
    void release()
    {
        // Without a gate there is nothing to wake, so a second release() does nothing.
        if (!m_gate)
            return;
        // m_gate is cleared before the gate completes, so key() calls made from then on skip the
        // wait entirely.
        auto gate = *m_gate;
        m_gate.reset();
        gate.complete(Done{});
    }
    QCoro::Task<QByteArray> key() override
    {
        if (m_gate) {
            // A copy is awaited because release() resets m_gate while this call may still be
            // suspended.
            auto gate = *m_gate;
            co_await gate.wait();
        }
        // Whether or not it waited, every call yields the same fixed 32-byte key.
        co_return QByteArray(32, 'k');
    }

private:
    std::optional<SharedCompletion<Done>> m_gate;
};

// Four rounds of event processing with a 5 ms wait each, at least 20 ms in all, let queued events
// and short timers run before the test inspects widgets.
inline void settle()
{
    for (int i = 0; i < 4; ++i) {
        QCoreApplication::processEvents();
        QTest::qWait(5);
    }
}

class SettingsHarness
{
public:
    // Applied before the window is shown, so page layouts are the same in every test.
    static constexpr QSize kWindow{1120, 720};

    ScreenFixture fx;
    // Handed to the fixture before start, so tests can read what the engine recorded.
    std::shared_ptr<SettingsEngine> engine = std::make_shared<SettingsEngine>();

    // `patch` (a JSON object) is laid over the quiet fixture settings before start.
    explicit SettingsHarness(const QByteArray &patch = "{}", QList<Subscription> subs = {ScreenFixture::several()},
                             const QString &locale = QStringLiteral("ru_RU"))
    {
        fx.engine = engine;
        fx.localeName = locale;
        // The patch replaces whole top-level keys, so an object or list in it is not merged with
        // the stored one; the result goes back through AppSettings::fromJson, so a wrongly typed
        // patch value throws SettingsReadError here.
        Json json = run(Storage().loadSettings()).toJson();
        const Json over = Json::parse(patch.toStdString());
        for (const auto &[key, value] : over.items())
            json[key] = value;
        run(Storage().saveSettings(AppSettings::fromJson(json)));
        // The first server of the first subscription is selected; with no subscriptions or an
        // empty first subscription, nothing is selected.
        std::optional<QString> selected;
        if (!subs.isEmpty() && !subs.first().servers.isEmpty())
            selected = subs.first().servers.first().id();
        fx.start(subs, selected);
        fx.root()->resize(kWindow);
        fx.root()->show();
        (void)QTest::qWaitForWindowExposed(fx.root());
    }

    AppController &app() { return fx.app(); }
    Navigator *nav() { return fx.navigator(); }

    // Connects to the selected server and waits until connected.
    bool connect()
    {
        run(app().connect(app().selected()));
        // Returns false if the connected state is not reached within 2000 ms.
        return QTest::qWaitFor([&] { return app().status.is(vpn_state::connected); }, 2000);
    }
    // Each engine start adds one entry, so the difference across a user step tells whether that
    // step reconnected.
    qsizetype starts() const { return engine->started.size(); }

    SettingsScreen *openSettings()
    {
        // Not awaited: the opening runs on its own while the top page is polled instead.
        fireAndForget(kiv::openSettings(nav(), &app()), "test");
        return waitForPage<SettingsScreen>();
    }

    template <typename P = QWidget> P *waitForPage()
    {
        P *page = nullptr;
        (void)QTest::qWaitFor([&] { return (page = qobject_cast<P *>(nav()->topPage())) != nullptr; }, 2000);
        settle();
        return page;
    }

    // The row titled `title` on the top page.
    static SettingRow *row(QWidget *page, const QString &title)
    {
        if (!page)
            return nullptr;
        // Only rows visible within the page count, so a row hidden by another setting reads as
        // absent; the first matching title wins.
        for (SettingRow *r : page->findChildren<SettingRow *>())
            if (r->spec().title == title && r->isVisibleTo(page))
                return r;
        return nullptr;
    }
    SettingRow *row(const QString &title) { return row(nav()->topPage(), title); }

    // Clicks one third across and halfway down, e.g. at (100, 30) on a 300 by 60 row.
    static void tap(QWidget *w) { QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(w->width() / 3, w->height() / 2)); }

    // Opens the page behind the settings row `title`.
    QWidget *openFromSettings(const QString &title)
    {
        SettingsScreen *screen = openSettings();
        // A missing row gives nullptr without tapping anything.
        if (!screen || !row(screen, title))
            return nullptr;
        tap(row(screen, title));
        QWidget *page = nullptr;
        (void)QTest::qWaitFor(
            [&] {
                page = nav()->topPage();
                return page && page != screen;
            },
            2000);
        settle();
        return page;
    }

    BottomSheet *sheet(const QString &name)
    {
        BottomSheet *found = nullptr;
        (void)QTest::qWaitFor(
            [&] {
                // Of the open sheets with that object name, the last unfinished one found is used;
                // nullptr after 2000 ms without one.
                for (BottomSheet *s : fx.root()->findChildren<BottomSheet *>(name))
                    if (!s->isFinished())
                        found = s;
                return found != nullptr;
            },
            2000);
        return found;
    }

    // Answers the open prompt: "pick:<index>", "type:<text>", "lines:<a|b|c>" or "dismiss".
    bool answer(const QString &how)
    {
        // pick:N clicks the child named optionN, so pick:3 clicks option3 in the pickOption sheet.
        if (how.startsWith(QLatin1String("pick:"))) {
            BottomSheet *s = sheet(QStringLiteral("pickOption"));
            QWidget *option = s ? s->findChild<QWidget *>(QStringLiteral("option") + how.mid(5)) : nullptr;
            if (!option)
                return false;
            QTest::mouseClick(option, Qt::LeftButton);
            return true;
        }
        if (how.startsWith(QLatin1String("type:")) || how.startsWith(QLatin1String("lines:"))) {
            BottomSheet *s = sheet(QStringLiteral("askText"));
            if (!s)
                return false;
            // A QLineEdit field gets the text after the first five characters; a QPlainTextEdit
            // field gets the text after the first six, with each | turned into a newline, so
            // lines:a||b fills three lines with the middle one empty.
            if (auto *line = s->findChild<QLineEdit *>(QStringLiteral("field")))
                line->setText(how.mid(5));
            else if (auto *edit = s->findChild<QPlainTextEdit *>(QStringLiteral("field")))
                edit->setPlainText(how.mid(6).replace(QLatin1Char('|'), QLatin1Char('\n')));
            else
                return false;
            // The sheet's save button submits the entered text.
            QTest::mouseClick(s->findChild<PrimaryButton *>(QStringLiteral("save")), Qt::LeftButton);
            return true;
        }
        if (how == QLatin1String("dismiss")) {
            BottomSheet *s = nullptr;
            (void)QTest::qWaitFor(
                [&] {
                    // Any unfinished sheet qualifies here, whatever its name, and Escape is sent
                    // to it.
                    for (BottomSheet *b : fx.root()->findChildren<BottomSheet *>())
                        if (!b->isFinished())
                            s = b;
                    return s != nullptr;
                },
                2000);
            if (!s)
                return false;
            QTest::keyClick(s, Qt::Key_Escape);
            return true;
        }
        return false;
    }

    // Waits until the page's row work has ended and its rows were rebuilt.
    void finish(QWidget *page)
    {
        // A page that is not a _Page only gets settle(); a _Page is awaited for up to 3000 ms
        // until running() reaches zero.
        if (auto *p = qobject_cast<_Page *>(page))
            (void)QTest::qWaitFor([&] { return p->running() == 0; }, 3000);
        settle();
    }

    // The stored record's value of `field`, as compact JSON.
    static QString stored(const QString &field)
    {
        // Reads back through Storage on every call, so QTRY_COMPARE can poll it until a save
        // lands; at() throws if the field is absent.
        const Json json = run(Storage().loadSettings()).toJson();
        return QString::fromStdString(json.at(field.toStdString()).dump());
    }

    // Saves wait in the keychain from now until `release`.
    std::shared_ptr<HeldKeys> holdSaves()
    {
        auto keys = std::make_shared<HeldKeys>();
        keys->hold();
        // The store file lives in the fixture's directory under the name held; the returned key
        // source is what the test later releases.
        ProtectedStore::setShared(std::make_shared<ProtectedStore>(fx.dir.filePath(QStringLiteral("held")), keys));
        return keys;
    }
};

} // namespace kiv::test
