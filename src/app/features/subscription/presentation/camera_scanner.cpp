/*
 * Supplies the camera for the scanner. A replaceable factory held in a function-local static is
 * tried first. Whenever the factory is empty or returns null, a camera that reports
 * CameraError::other, has no torch and gives no preview is used instead.
 */
#include "features/subscription/presentation/camera_scanner.h"

namespace kiv {

namespace {

// No camera backend: unavailable from the start, never detects anything.
class NoCamera : public CameraScanner
{
public:
    CameraError error() const override { return CameraError::other; }
    bool torchOn() const override { return false; }
    void setTorch(bool) override {}
    QWidget *createPreview(QWidget *) override { return nullptr; }
};

std::function<std::unique_ptr<CameraScanner>()> &factory()
{
    static std::function<std::unique_ptr<CameraScanner>()> slot;
    return slot;
}

} // namespace

std::unique_ptr<CameraScanner> makeCameraScanner()
{
    // A factory that returns null also falls back to NoCamera, so callers always get a non-null
    // scanner.
    if (factory())
        if (auto camera = factory()())
            return camera;
    return std::make_unique<NoCamera>();
}

void setCameraScannerFactory(std::function<std::unique_ptr<CameraScanner>()> f)
{
    factory() = std::move(f);
}

} // namespace kiv
