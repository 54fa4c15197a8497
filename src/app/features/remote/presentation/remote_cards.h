#pragma once
// The update card and the service's announcements above the server list.
#include "core/theme/app_colors.h"
#include "core/widgets/icons.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QAbstractButton;
class QVBoxLayout;

namespace kiv {

class AppController;

// One remote card: icon, optional title, text, optional tap and close actions.
class RemoteCard : public QWidget
{
    Q_OBJECT
public:
    using ColourRole = std::function<QColor(const AppColors &)>;

    RemoteCard(Icon icon, ColourRole iconColour, std::optional<QString> title, QString text,
               std::function<void()> onTap, std::function<void()> onClose, QWidget *parent = nullptr);

    const std::optional<QString> &title() const { return m_title; }
    const QString &text() const { return m_text; }
    bool closable() const { return bool(m_onClose); }
    bool tappable() const { return bool(m_onTap); }
    // Where the close button sits (empty without one).
    QRect closeRect() const;
    // The close control: focusable, "Закрыть" as its name and tool tip.
    QAbstractButton *closeButton() const { return m_close; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    double textWidth(int width) const;

    Icon m_icon;
    ColourRole m_iconColour;
    std::optional<QString> m_title;
    QString m_text;
    std::function<void()> m_onTap;
    std::function<void()> m_onClose;
    QAbstractButton *m_close = nullptr;
    bool m_pressed = false;
};

class RemoteCards : public QWidget
{
    Q_OBJECT
public:
    explicit RemoteCards(AppController *app, QWidget *parent = nullptr);

    QList<RemoteCard *> cards() const;

    // How many times the cards were replaced.
    int builds() const { return m_builds; }

private:
    void scheduleRebuild();
    void rebuild();

    QPointer<AppController> m_app;
    QVBoxLayout *m_layout;
    bool m_pending = false;
    // What the cards in place show and act on.
    std::optional<QString> m_shown;
    int m_builds = 0;
};

} // namespace kiv
