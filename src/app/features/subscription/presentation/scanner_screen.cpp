/*
 * Camera page for scanning a subscription code or a TV's code. ScannerScreen owns a CameraScanner
 * and its preview, lays a ScannerOverlay over them, and rebuilds the overlay's Fields from the
 * camera error, the torch state and the last feedback. Detected text is checked by isTvCode in TV
 * mode, or by isImportable on its first line otherwise. The first acceptable code pops the page
 * with that text as the result; anything else sets a feedback message. The overlay paints a dimmed
 * surround around a clear rounded square, corner brackets and a looping scan line through
 * _FramePainter, and offers close, torch and manual entry. A manual import that returns "added"
 * closes the scanner with "added" too.
 */
#include "features/subscription/presentation/scanner_screen.h"

#include "app_controller.h"
#include "core/async.h"
#include "core/haptic_pulse.h"
#include "core/i18n/l.h"
#include "core/theme/app_colors.h"
#include "core/theme/fixed_theme.h"
#include "core/theme/theme.h"
#include "core/widgets/primary_button.h"
#include "core/widgets/text_block.h"
#include "features/subscription/data/share_links.h"
#include "features/subscription/presentation/manual_import_screen.h"
#include "navigator.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <algorithm>

namespace kiv {

namespace {

constexpr TextStyle kTitle{24, 500, 0.0, 1.3, false};
constexpr TextStyle kMessage{14, 400, 0.0, 1.45, false};
// Time of one pass of the scan line in one direction, in ms.
constexpr int kLineMs = 2400;

const QColor kWhite(255, 255, 255);

} // namespace

bool isTvCode(const QString &text)
{
    // Trimming lets scanned text with surrounding spaces or line breaks still match.
    const QString t = text.trimmed();
    if (t.toLower().startsWith(QLatin1String("kiv://tv/")))
        return true;
    if (t.startsWith(QLatin1String("kiv://tv2/")))
        return true;
    // Only ASCII digits: the pattern runs without Unicode properties.
    static const QRegularExpression local(
        QStringLiteral("^http://(10|172\\.(1[6-9]|2\\d|3[01])|192\\.168)(\\.\\d{1,3}){2,3}:\\d{2,5}/[0-9a-f]{16}$"));
    return local.match(t).hasMatch();
}

// ---- _FramePainter

_FramePainter::_FramePainter(double side, QColor color, std::optional<double> linePosition)
    : side(side), color(std::move(color)), linePosition(linePosition)
{
}

// Example: width 390 gives 265.2; width 250 is raised to 200; width 600 is capped at 340.
double _FramePainter::sideFor(double width)
{
    return std::clamp(0.68 * width, 200.0, 340.0);
}

QRectF _FramePainter::frame(const QSizeF &size) const
{
    // The square is centred horizontally and sits at 42% of the height, above centre, leaving room
    // for the text below.
    const QPointF centre(size.width() / 2.0, 0.42 * size.height());
    return QRectF(centre.x() - side / 2.0, centre.y() - side / 2.0, side, side);
}

void _FramePainter::paint(QPainter &p, const QSizeF &size) const
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF square = frame(size);
    QPainterPath shade;
    // With the odd-even rule, the full rect minus the rounded square darkens everything except the
    // window.
    shade.setFillRule(Qt::OddEvenFill);
    shade.addRect(QRectF(QPointF(0, 0), size));
    shade.addRoundedRect(square, kRadius, kRadius);
    p.fillPath(shade, QColor::fromRgbF(0, 0, 0, 0.62f));

    QPen pen(color, 4);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const QPointF centre(size.width() / 2.0, 0.42 * size.height());
    // Corner signs in the order top-left, top-right, bottom-right, bottom-left.
    static constexpr int signs[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (const auto &s : signs) {
        const double sx = s[0];
        const double sy = s[1];
        const double cx = centre.x() + sx * side / 2.0;
        const double cy = centre.y() + sy * side / 2.0;
        QPainterPath bracket;
        // Each bracket runs 72 px along the vertical edge toward the corner, turns through a curve
        // of radius 28 and runs 72 px along the horizontal edge. Example: at top-left it starts 72
        // below the corner and ends 72 to its right.
        bracket.moveTo(cx, cy - sy * 72);
        bracket.lineTo(cx, cy - sy * 28);
        bracket.quadTo(QPointF(cx, cy), QPointF(cx - sx * 28, cy));
        bracket.lineTo(cx - sx * 72, cy);
        p.drawPath(bracket);
    }

    if (linePosition) {
        // The line is kept 28 px inside the square on every side. Example: side 265.2 gives a
        // 209.2 px travel, and position 0.5 lands in its middle.
        const double top = square.top() + 28;
        const double bottom = square.bottom() - 28;
        const double y = top + (bottom - top) * *linePosition;
        QPen line(withOpacity(color, 0.8), 1.5);
        line.setCapStyle(Qt::FlatCap);
        p.setPen(line);
        p.drawLine(QPointF(square.left() + 28, y), QPointF(square.right() - 28, y));
    }
    p.restore();
}

bool _FramePainter::shouldRepaint(const _FramePainter &old) const
{
    return old.linePosition != linePosition || old.side != side;
}

// ---- _GlassButton

_GlassButton::_GlassButton(Icon icon, QString label, std::function<void()> onTap, bool active, QWidget *parent)
    : QAbstractButton(parent), m_icon(std::move(icon)), m_onTap(std::move(onTap)), m_active(active)
{
    setText(label);
    setAccessibleName(label);
    setToolTip(label);
    // 44 px circle; the 20 px icon at offset 12 is centred, since 12+20+12 = 44.
    setFixedSize(44, 44);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_onTap)
            m_onTap();
    });
}

void _GlassButton::setIcon(Icon icon)
{
    m_icon = std::move(icon);
    update();
}

void _GlassButton::setActive(bool active)
{
    m_active = active;
    update();
}

void _GlassButton::paintEvent(QPaintEvent *)
{
    // Always the dark palette, matching the camera page's fixed dark theme.
    const AppColors &c = AppColors::dark();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF circle = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(withOpacity(kWhite, 0.24), 1));
    // Active buttons fill with the accent colour, others with translucent black.
    p.setBrush(m_active ? c.accent : QColor::fromRgbF(0, 0, 0, 0.54f));
    p.drawEllipse(circle);
    if (hasFocus()) {
        p.setPen(QPen(withOpacity(c.accent, 0.6), 2));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(circle.adjusted(2, 2, -2, -2));
    }
    if (m_icon)
        m_icon(p, QRectF(12, 12, 20, 20), m_active ? c.onAccent : kWhite);
}

// ---- ScannerOverlay

ScannerOverlay::ScannerOverlay(Fields fields, QWidget *parent) : QWidget(parent), m_fields(std::move(fields))
{
    setObjectName(QStringLiteral("scannerOverlay"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 0);
    column->setSpacing(0);

    auto *top = new QHBoxLayout;
    top->setContentsMargins(0, 0, 0, 0);
    // The callbacks read m_fields at tap time, so setFields can swap the handlers without
    // rebuilding the buttons.
    m_close = new _GlassButton(
        icons::close(), L::tr("Закрыть"),
        [this] {
            if (m_fields.onClose)
                m_fields.onClose();
        },
        false, this);
    m_close->setObjectName(QStringLiteral("close"));
    m_torch = new _GlassButton(
        icons::torchOff(), L::tr("Фонарик"),
        [this] {
            if (m_fields.onTorch)
                m_fields.onTorch();
        },
        false, this);
    m_torch->setObjectName(QStringLiteral("torch"));
    top->addWidget(m_close);
    top->addStretch(1);
    top->addWidget(m_torch);
    column->addLayout(top);
    column->addStretch(1);

    m_bottom = new QWidget(this);
    auto *block = new QVBoxLayout(m_bottom);
    block->setContentsMargins(8, 0, 8, 32);
    block->setSpacing(0);
    m_title = new TextBlock(QString(), kTitle, m_bottom);
    m_title->setObjectName(QStringLiteral("title"));
    m_title->setAlignment(Qt::AlignHCenter);
    m_title->setColourRole([](const AppColors &) { return kWhite; });
    m_message = new TextBlock(QString(), kMessage, m_bottom);
    m_message->setObjectName(QStringLiteral("message"));
    m_message->setAlignment(Qt::AlignHCenter);
    block->addWidget(m_title);
    block->addSpacing(8);
    block->addWidget(m_message);
    block->addSpacing(24);
    column->addWidget(m_bottom);
    apply();
}

void ScannerOverlay::setFields(Fields fields)
{
    m_fields = std::move(fields);
    apply();
}

QString ScannerOverlay::titleText() const
{
    // Precedence: denied over unavailable over a custom title over the default. messageText also
    // puts feedback first.
    if (m_fields.denied)
        return L::tr("Нет доступа к камере");
    if (m_fields.unavailable)
        return L::tr("Камера недоступна");
    return m_fields.title.value_or(L::tr("Наведите камеру на QR-код"));
}

QString ScannerOverlay::messageText() const
{
    if (m_fields.feedback)
        return *m_fields.feedback;
    if (m_fields.denied)
        return L::tr("Разрешите доступ к камере в настройках телефона или введите ссылку вручную");
    if (m_fields.unavailable)
        return L::tr("Введите ссылку вручную");
    return m_fields.hint.value_or(L::tr("Код подписки есть в боте, на сайте или в личном кабинете вашего сервиса"));
}

_GlassButton *ScannerOverlay::torchButton() const
{
    // Null whenever blocked() holds, the same condition under which apply hides the torch.
    return blocked() ? nullptr : m_torch;
}

std::optional<double> ScannerOverlay::linePosition() const
{
    if (blocked() || !m_line)
        return std::nullopt;
    // The current animation value, running from 0 to 1 and back.
    return m_line->currentValue().toDouble();
}

_FramePainter ScannerOverlay::framePainter() const
{
    return _FramePainter(_FramePainter::sideFor(width()), AppColors::dark().accent, linePosition());
}

void ScannerOverlay::apply()
{
    const bool isBlocked = blocked();
    m_title->setText(titleText());
    m_message->setText(messageText());
    const bool feedback = m_fields.feedback.has_value();
    // The feedback flag is captured by value: feedback text shows in accent, other messages in 70%
    // white.
    m_message->setColourRole(
        [feedback](const AppColors &) { return feedback ? AppColors::dark().accent : withOpacity(kWhite, 0.7); });
    m_torch->setVisible(!isBlocked);
    m_torch->setActive(m_fields.torchOn);
    m_torch->setIcon(m_fields.torchOn ? icons::torchOn() : icons::torchOff());

    // The manual entry is the main way out when the camera is blocked.
    const bool secondary = !isBlocked;
    // Secondary style is a constructor argument, so a change rebuilds the button. The old one is
    // hidden at once and deleted later; the new one is appended to the end of the bottom layout.
    if (!m_manual || m_manual->isSecondary() != secondary) {
        if (m_manual) {
            m_manual->hide();
            m_manual->deleteLater();
        }
        m_manual = new PrimaryButton(
            L::tr("Ввести ссылку вручную"),
            [this] {
                if (m_fields.onManual)
                    m_fields.onManual();
            },
            secondary, false, m_bottom);
        m_manual->setObjectName(QStringLiteral("manual"));
        m_bottom->layout()->addWidget(m_manual);
    }
    runLine();
    update();
}

void ScannerOverlay::runLine()
{
    // The line runs only while the overlay is visible and the camera is not blocked. The animation
    // is created the first time it is needed, and is paused rather than stopped so it resumes
    // where it left off.
    const bool wanted = isVisible() && !blocked();
    if (wanted && !m_line) {
        m_line = std::make_unique<QVariantAnimation>();
        // Down and back up, each way in one turn.
        m_line->setDuration(2 * kLineMs);
        m_line->setStartValue(0.0);
        // The value goes 0 → 1 → 0 over 4800 ms; loop count −1 repeats it without end.
        m_line->setKeyValueAt(0.5, 1.0);
        m_line->setEndValue(0.0);
        m_line->setLoopCount(-1);
        // Repaints only the frame square plus 4 px for the pen, and skips the repaint when that
        // position was already painted.
        connect(m_line.get(), &QVariantAnimation::valueChanged, this, [this] {
            const _FramePainter now = framePainter();
            if (m_paintedLine == now.linePosition)
                return;
            update(now.frame(size()).toAlignedRect().adjusted(-4, -4, 4, 4));
        });
    }
    if (!m_line)
        return;
    if (wanted && m_line->state() != QAbstractAnimation::Running)
        m_line->start();
    else if (!wanted && m_line->state() == QAbstractAnimation::Running)
        m_line->pause();
}

void ScannerOverlay::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    runLine();
}

void ScannerOverlay::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    runLine();
}

void ScannerOverlay::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const _FramePainter frame = framePainter();
    frame.paint(p, size());
    // Remembers the painted position for the skip check in the animation handler.
    m_paintedLine = frame.linePosition;
}

// ---- ScannerScreen

ScannerScreen::ScannerScreen(AppController *app, bool tv, std::unique_ptr<CameraScanner> camera, QWidget *parent)
    : QWidget(parent), m_app(app), m_tv(tv), m_camera(camera ? std::move(camera) : makeCameraScanner())
{
    setObjectName(QStringLiteral("scanner"));
    // The camera page looks the same in both themes and under a provider's colours.
    applyFixedTheme(this, Brightness::dark);
    setAutoFillBackground(false);
    // The camera creates the preview widget as a child of this page.
    m_preview = m_camera->createPreview(this);
    m_overlay = new ScannerOverlay({}, this);
    connect(m_camera.get(), &CameraScanner::stateChanged, this, &ScannerScreen::rebuildOverlay);
    connect(m_camera.get(), &CameraScanner::detected, this, &ScannerScreen::onDetected);
    rebuildOverlay();
}

ScannerScreen::~ScannerScreen()
{
    // The picture belongs to the camera's backend: gone before the camera.
    delete m_preview;
    m_preview = nullptr;
}

void ScannerScreen::rebuildOverlay()
{
    // Fields are rebuilt from scratch each time; TV mode replaces the title and hint.
    ScannerOverlay::Fields f;
    f.feedback = m_feedback;
    if (m_tv) {
        f.title = L::tr("Наведите камеру на экран телевизора");
        f.hint = L::tr("На телевизоре откройте kiv, нажмите плюс и выберите «Отправить с телефона»");
    }
    f.denied = m_camera->error() == CameraError::permissionDenied;
    f.unavailable = m_camera->error() == CameraError::other;
    f.torchOn = m_torchOn;
    // A failed camera shows black.
    if (m_preview)
        m_preview->setVisible(!f.denied && !f.unavailable);
    // Callbacks hold a QPointer, so taps after the screen is gone do nothing.
    QPointer<ScannerScreen> self(this);
    f.onClose = [self] {
        if (self)
            self->closeWith(std::nullopt);
    };
    f.onTorch = [self] {
        if (!self)
            return;
        // The torch flag is flipped here after asking the camera, not read back from it.
        self->m_camera->setTorch(!self->m_torchOn);
        self->m_torchOn = !self->m_torchOn;
        self->rebuildOverlay();
    };
    f.onManual = [self] {
        if (self)
            fireAndForget(self->manualEntry(), "scanner manual entry");
    };
    m_overlay->setFields(std::move(f));
}

void ScannerScreen::onDetected(const QList<DetectedCode> &codes)
{
    // Only the first code counts. Once m_handled is set, later detections are ignored, so the page
    // is popped once.
    if (codes.isEmpty() || !codes.first().text || m_handled)
        return;
    const QString text = *codes.first().text;
    bool acceptable = false;
    if (m_tv) {
        acceptable = isTvCode(text);
    } else {
        static const QRegularExpression breaks(QStringLiteral("[\\r\\n]+"));
        // Only the first line must be importable, but the full text is passed on as the result.
        acceptable = isImportable(text.split(breaks).first());
    }
    if (acceptable) {
        m_handled = true;
        haptics::mediumPulse();
        closeWith(text);
        return;
    }
    // The feedback stays in m_feedback and is shown on every later overlay rebuild.
    m_feedback = m_tv ? L::tr("Это не код телевизора. Откройте kiv на ТВ: плюс → «Отправить с телефона»")
                      : L::tr("Этот QR-код не содержит ссылку на подписку");
    rebuildOverlay();
}

QCoro::Task<> ScannerScreen::manualEntry()
{
    QPointer<ScannerScreen> self(this);
    const std::optional<QString> result = co_await openManualImport(this, m_app.data());
    // The screen may be gone by the time the manual page returns, hence the check after the await.
    if (self && result == QStringLiteral("added"))
        self->closeWith(QStringLiteral("added"));
}

void ScannerScreen::closeWith(std::optional<QString> result)
{
    // Without a navigator nothing is popped and no result is delivered.
    if (Navigator *nav = Navigator::of(this))
        nav->popPage(this, std::move(result));
}

void ScannerScreen::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // Black fills the page behind the preview, and shows alone when the camera has failed.
    p.fillRect(rect(), Qt::black);
}

void ScannerScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_preview)
        m_preview->setGeometry(rect());
    m_overlay->setGeometry(rect());
    // Keeps the overlay above the preview after every resize.
    m_overlay->raise();
}

QCoro::Task<std::optional<QString>> openScanner(QWidget *place, AppController *app, bool tv)
{
    // Falls back to the current navigator; if there is none, nothing is shown and the result is
    // none.
    Navigator *nav = Navigator::of(place);
    if (!nav)
        nav = Navigator::current();
    if (!nav)
        co_return std::nullopt;
    co_return co_await nav->pushFull(new ScannerScreen(app, tv));
}

} // namespace kiv
