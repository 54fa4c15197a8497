#pragma once
// The camera that reads QR codes for the scanner page: its state, the codes it
// detects, its torch and the live picture. This build has no camera backend:
// the one made here reports the camera unavailable at once.
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace kiv {

enum class CameraError {
    none,
    // The user refused the camera permission.
    permissionDenied,
    // Any other failure: no camera, busy, no backend.
    other,
};

// One code in a detection; a code may carry no text.
struct DetectedCode
{
    std::optional<QString> text;
};

class CameraScanner : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    virtual CameraError error() const = 0;
    virtual bool torchOn() const = 0;
    virtual void setTorch(bool on) = 0;
    // The live picture, filling its widget and cropped to cover it; none
    // when there is nothing to show.
    virtual QWidget *createPreview(QWidget *parent) = 0;

Q_SIGNALS:
    void stateChanged();
    void detected(const QList<kiv::DetectedCode> &codes);
};

// The camera of this build.
std::unique_ptr<CameraScanner> makeCameraScanner();

// Replaces what makeCameraScanner makes; an empty factory restores the default.
void setCameraScannerFactory(std::function<std::unique_ptr<CameraScanner>()> factory);

} // namespace kiv
