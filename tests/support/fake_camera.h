#pragma once
// A camera the test drives: it works, is refused or fails when told, reports
// the codes it is handed and remembers the torch.
#include "features/subscription/presentation/camera_scanner.h"

#include <QStringList>

namespace kiv::test {

class FakeCamera : public CameraScanner
{
    Q_OBJECT
public:
    explicit FakeCamera(CameraError error = CameraError::none) : m_error(error) {}

    CameraError error() const override { return m_error; }
    bool torchOn() const override { return m_torch; }
    void setTorch(bool on) override
    {
        m_torch = on;
        ++torchSwitches;
    }
    // A grey picture with a soft light, standing in for the camera's.
    QWidget *createPreview(QWidget *parent) override;

    void setError(CameraError error);
    // Reports one detection holding these codes (a null text is a code without text).
    void detect(const QList<DetectedCode> &codes) { Q_EMIT detected(codes); }
    void detect(const QString &text) { detect(QList<DetectedCode>{DetectedCode{text}}); }

    int torchSwitches = 0;

private:
    CameraError m_error;
    bool m_torch = false;
};

} // namespace kiv::test
