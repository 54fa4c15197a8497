#pragma once
// A modal layer drawn inside the main window, under the in-app notice: dialogs
// and bottom sheets. Prompts await its result carrier rather than run a nested
// event loop.
#include <QObject>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <memory>

namespace kiv {

// Outlives the overlay: a coroutine awaiting `done` resumes even when the
// window is torn down while the prompt is open.
class OverlayResult : public QObject
{
    Q_OBJECT
public:
    bool isDone() const { return m_done; }

Q_SIGNALS:
    void done();

private:
    friend class Overlay;
    void finish()
    {
        if (m_done)
            return;
        m_done = true;
        Q_EMIT done();
    }
    bool m_done = false;
};

class Overlay : public QWidget
{
    Q_OBJECT
public:
    // The overlay lies over the notice host that holds `place` (else over its window).
    explicit Overlay(QWidget *place);
    ~Overlay() override;

    // Whether a tap outside the panel and Escape close it (without a result).
    void setDismissible(bool dismissible) { m_dismissible = dismissible; }
    bool isDismissible() const { return m_dismissible; }

    void open();
    // Closes it; the subclass has stored its result before.
    void finish();
    // Closes it without a result: a tap outside, Escape, a drag away.
    void dismiss();

    bool isFinished() const { return m_finished; }
    std::shared_ptr<OverlayResult> result() const { return m_result; }

    // The topmost open overlay over `host`, or none.
    static Overlay *topmost(const QWidget *host);

Q_SIGNALS:
    void finished();

protected:
    // Where the panel goes inside the overlay at `progress` (0 closed, 1 open).
    virtual void placePanel(double progress) = 0;
    virtual QWidget *panel() const = 0;
    // Gives the focus to the right control when opened.
    virtual void focusFirst();

    double progress() const { return m_progress; }

    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void animateTo(double target);
    void fitToParent();

    std::shared_ptr<OverlayResult> m_result = std::make_shared<OverlayResult>();
    QVariantAnimation m_anim;
    double m_progress = 0.0;
    bool m_dismissible = true;
    bool m_finished = false;
    bool m_opened = false;
};

} // namespace kiv
