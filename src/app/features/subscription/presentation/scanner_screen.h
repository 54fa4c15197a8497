#pragma once
// The camera page that reads a QR code: a subscription, or a hand-off target in tv mode.
#include "core/widgets/icons.h"
#include "features/subscription/presentation/camera_scanner.h"

#include <QCoro/QCoroTask>

#include <QAbstractButton>
#include <QColor>
#include <QPointer>
#include <QSizeF>
#include <QString>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QPainter;

namespace kiv {

class AppController;
class PrimaryButton;
class TextBlock;

// Pushes the scanner: the accepted code's text, "added" after its manual
// entry added something, or none when closed.
QCoro::Task<std::optional<QString>> openScanner(QWidget *place, AppController *app, bool tv);

// Whether a scanned text names another device's receiver.
bool isTvCode(const QString &text);

// The square the code goes in, the shade around it, its corner brackets and
// the scan line.
class _FramePainter
{
public:
    static constexpr double kRadius = 28.0;

    _FramePainter(double side, QColor color, std::optional<double> linePosition);

    // The side for a window `width` wide: 0.68 of it, within 200..340.
    static double sideFor(double width);

    // The square on a canvas of `size`.
    QRectF frame(const QSizeF &size) const;
    void paint(QPainter &painter, const QSizeF &size) const;
    bool shouldRepaint(const _FramePainter &old) const;

    double side;
    QColor color;
    std::optional<double> linePosition;
};

// A round 44 x 44 button over the camera picture.
class _GlassButton : public QAbstractButton
{
    Q_OBJECT
public:
    _GlassButton(Icon icon, QString label, std::function<void()> onTap, bool active, QWidget *parent = nullptr);

    void setIcon(Icon icon);
    void setActive(bool active);
    bool active() const { return m_active; }
    QSize sizeHint() const override { return QSize(44, 44); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Icon m_icon;
    std::function<void()> m_onTap;
    bool m_active;
};

// The layer over the camera picture: buttons, texts and the frame, always in
// the dark palette.
class ScannerOverlay : public QWidget
{
    Q_OBJECT
public:
    struct Fields
    {
        std::optional<QString> feedback;
        std::optional<QString> title;
        std::optional<QString> hint;
        bool denied = false;
        bool unavailable = false;
        bool torchOn = false;
        std::function<void()> onClose;
        std::function<void()> onTorch;
        std::function<void()> onManual;
    };

    explicit ScannerOverlay(Fields fields, QWidget *parent = nullptr);

    void setFields(Fields fields);
    const Fields &fields() const { return m_fields; }
    bool blocked() const { return m_fields.denied || m_fields.unavailable; }

    // What the layer shows.
    QString titleText() const;
    QString messageText() const;
    _FramePainter framePainter() const;
    // The scan line's place, none while blocked.
    std::optional<double> linePosition() const;
    QVariantAnimation *line() const { return m_line.get(); }

    _GlassButton *closeButton() const { return m_close; }
    // None while blocked.
    _GlassButton *torchButton() const;
    PrimaryButton *manualButton() const { return m_manual; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void apply();
    void runLine();

    Fields m_fields;
    std::unique_ptr<QVariantAnimation> m_line;
    _GlassButton *m_close = nullptr;
    _GlassButton *m_torch = nullptr;
    TextBlock *m_title = nullptr;
    TextBlock *m_message = nullptr;
    QWidget *m_bottom = nullptr;
    PrimaryButton *m_manual = nullptr;
    std::optional<double> m_paintedLine;
};

class ScannerScreen : public QWidget
{
    Q_OBJECT
public:
    // Without a camera, this build's camera is made.
    ScannerScreen(AppController *app, bool tv, std::unique_ptr<CameraScanner> camera = nullptr,
                  QWidget *parent = nullptr);
    ~ScannerScreen() override;

    bool tv() const { return m_tv; }
    bool handled() const { return m_handled; }
    bool torchOn() const { return m_torchOn; }
    const std::optional<QString> &feedback() const { return m_feedback; }
    ScannerOverlay *overlay() const { return m_overlay; }
    CameraScanner *camera() const { return m_camera.get(); }

    // The detection step, for every batch of codes the camera reports.
    void onDetected(const QList<DetectedCode> &codes);
    // Opens the manual entry; "added" there closes the scanner with "added".
    QCoro::Task<> manualEntry();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void rebuildOverlay();
    void closeWith(std::optional<QString> result);

    QPointer<AppController> m_app;
    bool m_tv;
    std::unique_ptr<CameraScanner> m_camera;
    bool m_handled = false;
    bool m_torchOn = false;
    std::optional<QString> m_feedback;
    QWidget *m_preview = nullptr;
    ScannerOverlay *m_overlay = nullptr;
};

} // namespace kiv
