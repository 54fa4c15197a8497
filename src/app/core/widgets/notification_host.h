#pragma once
// The overlay that shows the current in-app notice above the page and every
// dialog and sheet inside it.
#include "core/notifications/notification_service.h"
#include "core/widgets/text_paint.h"

#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>

namespace kiv {

// The banner of one notice.
class NoticeBanner : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 520;
    static constexpr int kSideMargin = 12;
    static constexpr int kTop = 62;
    static constexpr int kAnimMs = 200;

    NoticeBanner(AppNotificationPtr notice, std::function<void()> dismiss, QWidget *parent);

    const AppNotificationPtr &notice() const { return m_notice; }
    bool isLeaving() const { return m_leaving; }
    // The action label's place, empty without one.
    QRect actionRect() const;

    void enter();
    void leave();
    // Lays itself out in a host of `hostWidth`.
    void place(int hostWidth);

    // Whether `w` is a banner or inside one.
    static bool holds(const QWidget *w);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    int heightFor(int width) const;
    // The message's place across a banner of `width`, laid out for it.
    double layMessage(int width) const;
    void apply();

    AppNotificationPtr m_notice;
    std::function<void()> m_dismiss;
    QVariantAnimation m_anim;
    double m_shown = 0.0; // 0 out of place and transparent, 1 in place
    double m_drag = 0.0;  // upward swipe offset, <= 0
    double m_pressY = 0.0;
    bool m_pressed = false;
    bool m_pressedAction = false;
    bool m_leaving = false;
    int m_hostWidth = 0;
    // Every animation frame and repaint asks for the same lines again.
    mutable text::WrappedText m_message;
};

class NotificationHost : public QWidget
{
    Q_OBJECT
public:
    NotificationHost(NotificationService *service, QWidget *content = nullptr, QWidget *parent = nullptr);

    NotificationService *service() const { return m_service; }
    QWidget *content() const { return m_content; }
    // Replaces the wrapped page content (an empty box for none).
    void setContent(QWidget *content);

    // The banner of the current notice, or none.
    NoticeBanner *currentBanner() const { return m_current; }

    // Puts the banners back on top, after an overlay was raised.
    void raiseNotices();

    // The host that holds `place` (itself included), or none.
    static NotificationHost *find(const QWidget *place);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void childEvent(QChildEvent *event) override;

private:
    void rebuild();

    QPointer<NotificationService> m_service;
    QPointer<QWidget> m_content;
    QPointer<NoticeBanner> m_current;
    bool m_raising = false;
};

} // namespace kiv
