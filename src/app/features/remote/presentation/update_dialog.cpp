/*
 * Shows the modal update offer and runs the install. A shared UpdateDialogState carries busy,
 * progress, error and the cancel token between the dialog and the runInstall coroutine, which may
 * outlive the dialog. The coroutine redraws through the state's guarded view pointer. The dialog's
 * rebuild turns that state and the controller's status into visible blocks, button labels and
 * panel placement. showUpdateDialog opens at most one dialog at a time and waits for its result.
 */
#include "features/remote/presentation/update_dialog.h"

#include "app_controller.h"
#include "app_lifecycle.h"
#include "core/async.h"
#include "core/i18n/l.h"
#include "core/net/transport_error.h"
#include "core/open_external.h"
#include "core/service_settings.h"
#include "core/theme/app_colors.h"
#include "core/theme/app_radii.h"
#include "core/widgets/activation.h"
#include "core/widgets/text_block.h"
#include "core/widgets/text_paint.h"
#include "features/remote/update_install.h"

#include <QAbstractButton>
#include <QCoro/QCoroSignal>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>

namespace kiv {

// Shared by the dialog and runInstall; the coroutine holds it strongly, and the progress callback
// holds it only weakly.
struct UpdateDialogState
{
    // 0..1 once a download reported its total size.
    std::optional<double> progress;
    // True from the start of an install until it fails; while set, the install button is hidden
    // and "Позже" reads "Отмена".
    bool busy = false;
    // Holds the explained failure of the last attempt; its presence shows the error line, the
    // browser button and the "Ещё раз" label.
    std::optional<QString> error;
    // One token per dialog, cancelled by both "Позже" and the destructor.
    std::shared_ptr<net::HttpCancel> cancel = std::make_shared<net::HttpCancel>();
    // Gone, or finished, once the dialog closed: nothing that arrives later changes it.
    QPointer<UpdateDialog> view;

    bool shown() const { return view && !view->isFinished(); }
    void redraw() const
    {
        if (shown())
            view->rebuild();
    }
};

// The bar under the download: accent on the border colour, running without a value.
class UpdateProgressBar : public QWidget
{
public:
    explicit UpdateProgressBar(QWidget *parent) : QWidget(parent)
    {
        setFixedHeight(4);
        m_run.setStartValue(0.0);
        m_run.setEndValue(1.0);
        // One sweep lasts 1.4 seconds and repeats until stopped.
        m_run.setDuration(1400);
        m_run.setLoopCount(-1);
        connect(&m_run, &QVariantAnimation::valueChanged, this, [this] { update(); });
    }
    void setValue(std::optional<double> value)
    {
        m_value = value;
        // The sweep runs only while there is no value and the bar is visible; showEvent and
        // hideEvent keep that true.
        syncRun();
        update();
    }
    std::optional<double> value() const { return m_value; }

protected:
    void showEvent(QShowEvent *) override { syncRun(); }
    void hideEvent(QHideEvent *) override { m_run.stop(); }
    void paintEvent(QPaintEvent *) override
    {
        const AppColors c = AppColors::of(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        const QRectF track(rect());
        const double r = track.height() / 2.0;
        p.setBrush(c.border);
        p.drawRoundedRect(track, r, r);
        p.setBrush(c.accent);
        if (m_value) {
            // A value is clamped to 0..1 before it scales the filled width.
            const double w = track.width() * std::clamp(*m_value, 0.0, 1.0);
            if (w > 0)
                p.drawRoundedRect(QRectF(track.left(), track.top(), w, track.height()), r, r);
        } else {
            // A third of the track sweeping across.
            const double t = m_run.currentValue().toDouble();
            const double seg = track.width() / 3.0;
            // x moves from -seg to the full width as t goes from 0 to 1, so the segment enters at
            // the left and leaves at the right; on a 300-pixel track, t = 0.5 puts it at 100..200.
            const double x = -seg + t * (track.width() + seg);
            p.setClipRect(track);
            p.drawRoundedRect(QRectF(x, track.top(), seg, track.height()), r, r);
        }
    }

private:
    void syncRun()
    {
        if (!m_value && isVisible())
            m_run.start();
        else
            m_run.stop();
    }
    std::optional<double> m_value;
    QVariantAnimation m_run;
};

namespace {

// Process-wide flag held while showUpdateDialog waits, so a second tap opens no second dialog.
bool &dialogOpen()
{
    static bool open = false;
    return open;
}

constexpr TextStyle kButtonStyle{14, 500, 0.1, 1.4, false};
constexpr TextStyle kBodyStyle{14, 400, 0.0, 1.45, true};

enum class Tone { secondary, accent };

class DialogButton : public QAbstractButton
{
public:
    DialogButton(Tone tone, QWidget *parent) : QAbstractButton(parent), m_tone(tone)
    {
        setAttribute(Qt::WA_Hover);
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        setFocusPolicy(Qt::StrongFocus);
    }
    void setLabel(const QString &label)
    {
        setText(label);
        setAccessibleName(label);
        updateGeometry();
        update();
    }
    // Label width plus 24 pixels of padding, 40 high; the 20-pixel corner radius makes it a pill.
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
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (isDown() || underMouse() || hasFocus()) {
            p.setPen(Qt::NoPen);
            p.setBrush(hasFocus() && !isDown() && !underMouse() ? withOpacity(c.accent, 0.28) : c.pressed);
            p.drawRoundedRect(QRectF(rect()), 20, 20);
        }
        text::paintLine(p, QRectF(rect()), text(), kButtonStyle, m_tone == Tone::accent ? c.accent : c.textSecondary,
                        Qt::AlignHCenter);
    }

private:
    Tone m_tone;
};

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
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), AppRadii::cardAll - 0.5,
                          AppRadii::cardAll - 0.5);
    }
};

// A block that starts `gap` below the one before it.
QWidget *gapped(QWidget *parent, int gap, std::initializer_list<std::pair<QWidget *, int>> children)
{
    auto *box = new QWidget(parent);
    auto *layout = new QVBoxLayout(box);
    // The gap is the top margin. Each child is reparented into the box, with `before` pixels of
    // spacing ahead of it.
    layout->setContentsMargins(0, gap, 0, 0);
    layout->setSpacing(0);
    for (const auto &[child, before] : children) {
        if (before > 0)
            layout->addSpacing(before);
        child->setParent(box);
        layout->addWidget(child);
    }
    return box;
}

TextBlock *body(const QString &text)
{
    // The block is made without a parent; callers either set one or pass it to gapped, which does.
    auto *block = new TextBlock(text, kBodyStyle);
    return block;
}

QString downloadingText(const std::optional<double> &progress)
{
    if (!progress)
        return L::tr("Скачиваем…");
    // A fraction is shown as a rounded percentage, so 0.255 becomes 26%.
    return L::trf("Скачиваем: {0}%", {qint64(std::llround(*progress * 100.0))});
}

QCoro::Task<> runInstall(std::shared_ptr<UpdateDialogState> state, QPointer<AppController> app, RemoteRelease release)
{
    // Nothing starts on a closed dialog, during another install or without a controller.
    if (!state->shown() || state->busy || !app)
        co_return;
    state->busy = true;
    state->error.reset();
    state->progress.reset();
    // Redrawn before the first await, so the bar and "Отмена" show at once.
    state->redraw();

    std::exception_ptr failure;
    bool cancelled = false;
    try {
        update_install::checkRelease(release);
        const QString path = update_install::filePath(update_install::folder(), release.version);
        const QStringList candidates =
            update_install::candidates(app->updateUrl(release), ServiceSettings::current().releaseDownloads);
        // The progress callback holds the state weakly, so it neither keeps the state alive nor
        // writes into a closed dialog. Reports without a total are dropped. Example: 512 of 2048
        // bytes gives 0.25.
        std::weak_ptr<UpdateDialogState> weak = state;
        auto onProgress = [weak](qint64 received, qint64 total) {
            auto s = weak.lock();
            if (!s || !s->shown() || total <= 0)
                return;
            s->progress = double(received) / double(total);
            s->redraw();
        };
        co_await update_install::download(candidates, path, state->cancel, onProgress);
        // If the dialog closed during the download, the install stops here.
        if (!state->shown() || !app)
            co_return;
        update_install::checkDigest(path, release.sha256);
        // Only now that the file is known good does the connection go down.
        auto backend = app->backend;
        co_await backend->stop();
        update_install::start(path);
        // The way the tray's Exit leaves: store writes under way are waited for.
        AppLifecycle::instance()->requestExit();
        co_return;
    } catch (const net::TransportError &e) {
        cancelled = e.kind() == net::TransportErrorKind::Cancelled;
        failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }
    if (cancelled || !state->shown())
        co_return;
    // On any other failure busy clears, so the install button returns as "Ещё раз" with the
    // browser button beside it.
    state->busy = false;
    state->error = explainUpdateError(failure);
    state->redraw();
}

} // namespace

bool updateDialogOpen()
{
    return dialogOpen();
}

UpdateDialog::UpdateDialog(QWidget *place, AppController *app, RemoteRelease release)
    : Overlay(place), m_app(app), m_release(std::move(release)), m_state(std::make_shared<UpdateDialogState>()),
      m_panel(new DialogPanel(this))
{
    setObjectName(QStringLiteral("updateDialog"));
    m_state->view = this;
    setDismissible(false);

    auto *layout = new QVBoxLayout(m_panel);
    layout->setContentsMargins(24, 24, 24, 16);
    layout->setSpacing(0);
    m_title = new TextBlock(QString(), TextStyle{18, 600, -0.2, 1.4, false}, m_panel);
    layout->addWidget(m_title);
    layout->addSpacing(12);
    m_notes = body(m_release.notes.isEmpty() ? L::tr("Приложение стало лучше.") : m_release.notes);
    m_notes->setParent(m_panel);
    layout->addWidget(m_notes);
    m_required = gapped(m_panel, 8, {{body(L::tr("В вашей версии могут не работать подключения.")), 0}});
    layout->addWidget(m_required);
    m_connected = gapped(m_panel, 8, {{body(L::tr("На время установки VPN отключится.")), 0}});
    layout->addWidget(m_connected);
    // The bar and its text are made without a parent, and gapped reparents them into the busy box.
    m_bar = new UpdateProgressBar(nullptr);
    m_busyText = body(QString());
    m_busyBox = gapped(m_panel, 16, {{m_bar, 0}, {m_busyText, 8}});
    layout->addWidget(m_busyBox);
    m_errorText = body(QString());
    m_errorText->setColourRole([](const AppColors &c) { return c.danger; });
    m_errorBox = gapped(m_panel, 12, {{m_errorText, 0}});
    layout->addWidget(m_errorBox);
    layout->addSpacing(20);

    // The stretch pushes the buttons to the right, in the order browser, later, install.
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    row->addStretch(1);
    auto *browser = new DialogButton(Tone::secondary, m_panel);
    browser->setObjectName(QStringLiteral("browserButton"));
    browser->setLabel(L::tr("В браузере"));
    // The labels of the later and install buttons are set by rebuild.
    auto *later = new DialogButton(Tone::secondary, m_panel);
    later->setObjectName(QStringLiteral("laterButton"));
    auto *installButton = new DialogButton(Tone::accent, m_panel);
    installButton->setObjectName(QStringLiteral("installButton"));
    m_browser = browser;
    m_later = later;
    m_install = installButton;
    row->addWidget(browser);
    row->addWidget(later);
    row->addWidget(installButton);
    layout->addLayout(row);

    connect(browser, &QAbstractButton::clicked, this, [this] {
        if (m_app)
            openExternal(m_app->updateUrl(m_release));
    });
    connect(later, &QAbstractButton::clicked, this, [this] {
        if (isFinished())
            return;
        // The token is cancelled before finishing, so a running download is told to stop along
        // with the dialog.
        m_state->cancel->cancel();
        finish();
    });
    connect(installButton, &QAbstractButton::clicked, this, [this] { install(); });
    // A change in the controller, such as the connection state or whether the update is required,
    // redraws the dialog.
    if (m_app)
        connect(m_app, &AppController::changed, this, &UpdateDialog::rebuild);
    rebuild();
}

UpdateDialog::~UpdateDialog()
{
    // A download still running belongs to nobody now.
    m_state->cancel->cancel();
}

bool UpdateDialog::busy() const
{
    return m_state->busy;
}

std::optional<double> UpdateDialog::progress() const
{
    return m_state->progress;
}

std::optional<QString> UpdateDialog::error() const
{
    return m_state->error;
}

void UpdateDialog::install()
{
    // Taps are ignored while an install runs or after the dialog has finished.
    if (isFinished() || m_state->busy)
        return;
    fireAndForget(runInstall(m_state, m_app, m_release), "update install");
}

void UpdateDialog::rebuild()
{
    const bool required = m_app && m_app->updateRequired();
    const bool connected = m_app && m_app->status.is(vpn_state::connected);
    m_title->setText(required ? L::tr("Нужно обновить kiv") : L::trf("Новая версия {0}", {m_release.version}));
    m_required->setVisible(required);
    m_connected->setVisible(connected);
    m_busyBox->setVisible(m_state->busy);
    m_bar->setValue(m_state->progress);
    m_busyText->setText(downloadingText(m_state->progress));
    m_errorBox->setVisible(m_state->error.has_value());
    m_errorText->setText(m_state->error.value_or(QString()));
    m_browser->setVisible(m_state->error.has_value());
    static_cast<DialogButton *>(m_later)->setLabel(m_state->busy ? L::tr("Отмена") : L::tr("Позже"));
    static_cast<DialogButton *>(m_install)->setLabel(m_state->error ? L::tr("Ещё раз") : L::tr("Установить"));
    // Measured before the visibility change below, so it is true only when the install button was
    // hidden and now returns.
    const bool installBack = m_install->isHidden() && !m_state->busy;
    m_install->setVisible(!m_state->busy);
    // The main button takes the focus again when it comes back ("Ещё раз").
    if (installBack && !isFinished())
        m_install->setFocus(Qt::OtherFocusReason);
    // The layout is activated so that the height placePanel measures matches the blocks just shown
    // or hidden.
    if (m_panel->layout())
        m_panel->layout()->activate();
    placePanel(Overlay::progress());
}

void UpdateDialog::placePanel(double progress)
{
    // Width is 80 pixels less than the overlay, kept within 200..560: 1000 gives 560, 500 gives
    // 420 and 250 gives 200.
    const int w = std::min(560, std::max(200, width() - 80));
    QLayout *layout = m_panel->layout();
    const int h = layout->hasHeightForWidth() ? layout->totalHeightForWidth(w) : layout->sizeHint().height();
    // The panel sits `rise` pixels below centre: 12 at progress 0 and none at 1.
    const int rise = int(std::round((1.0 - progress) * 12));
    m_panel->setGeometry((width() - w) / 2, (height() - h) / 2 + rise, w, h);
}

void UpdateDialog::keyPressEvent(QKeyEvent *event)
{
    // Not closed by a tap outside, but Escape is "Позже" (or "Отмена" while downloading).
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        // Escape is always consumed, but it clicks the later button only while the dialog is
        // unfinished and that button is visible.
        if (!isFinished() && m_later->isVisible())
            m_later->click();
        return;
    }
    Overlay::keyPressEvent(event);
}

void UpdateDialog::focusFirst()
{
    if (m_install->isVisible())
        m_install->setFocus(Qt::OtherFocusReason);
    else
        setFocus(Qt::OtherFocusReason);
}

QCoro::Task<> showUpdateDialog(QWidget *place, AppController *app, RemoteRelease release)
{
    if (dialogOpen() || !app)
        co_return;
    dialogOpen() = true;
    app->markUpdatePrompted(release.version);
    QPointer<UpdateDialog> dialog = new UpdateDialog(place, app, std::move(release));
    // The result is taken before open and awaited only if not yet done, so a dialog that finished
    // at once does not leave the flag stuck.
    const auto result = dialog->result();
    dialog->open();
    if (!result->isDone())
        co_await qCoro(result.get(), &OverlayResult::done);
    // Cleared once the result is done, so the next tap can open a new dialog.
    dialogOpen() = false;
}

} // namespace kiv
