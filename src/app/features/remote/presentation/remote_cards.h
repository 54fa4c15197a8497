#pragma once
// The update card and the service's announcements above the server list.
#include "core/theme/app_colors.h"
#include "core/widgets/icons.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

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

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    double textWidth(int width) const;

    Icon m_icon;
    ColourRole m_iconColour;
    std::optional<QString> m_title;
    QString m_text;
    std::function<void()> m_onTap;
    std::function<void()> m_onClose;
    bool m_pressed = false;
};

class RemoteCards : public QWidget
{
    Q_OBJECT
public:
    explicit RemoteCards(AppController *app, QWidget *parent = nullptr);

    QList<RemoteCard *> cards() const;

private:
    void scheduleRebuild();
    void rebuild();

    QPointer<AppController> m_app;
    QVBoxLayout *m_layout;
    bool m_pending = false;
};

} // namespace kiv
