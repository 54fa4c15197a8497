#pragma once
// What an expanded subscription section shows between its header and its
// rows: the usage bar, the provider's banner, the announcement line, one row
// per provider notice and, in lite mode, the provider's links. Each reads the
// subscription it is given and keeps no state; outside texts stay plain text.
#include "core/clock.h"
#include "features/subscription/domain/subscription.h"

#include <QColor>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class QAbstractButton;

namespace kiv {

class AppController;

// "sub-info-color": the first "#" dropped, read as hexadecimal, its low 24 bits
// as an opaque colour; none when absent or not hexadecimal.
std::optional<QColor> bannerColour(const std::optional<QString> &value);
// The expiry lies at least 1 and less than three days after `nowMs` (or has passed).
bool expiringSoon(const UserInfo &usage, qint64 nowMs);
// "1.5 ГБ / 10 ГБ", or " / ∞" without a total.
QString usageText(const UserInfo &usage);
// "Без срока", or "до 05.03.2025" in local time.
QString termText(const UserInfo &usage);
// The notice without emoji, unless nothing would be left.
QString noticeText(const QString &notice);
// The announcement's link when it begins with "https://" or "tg://" (letter case counts).
std::optional<QString> announceLink(const std::optional<QString> &url);

class InfoBar : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kHeight = 40;
    static constexpr int kPillHeight = 24;

    InfoBar(AppController *app, QString subscriptionId, QWidget *parent = nullptr,
            std::shared_ptr<Clock> clock = systemClock());

    QString usage() const { return m_usage; }
    QString term() const { return m_term; }
    bool termExpired() const { return m_expired; }
    double fraction() const { return m_fraction; }
    bool hasTotal() const { return m_total; }
    // The used part of the pill, centred in it.
    QRectF fillRect() const;
    QRectF pillRect() const;
    QAbstractButton *profileAction() const { return m_profile; }
    QAbstractButton *supportAction() const { return m_support; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override { return QSize(320, kHeight); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    double termWidth() const;

    QPointer<AppController> m_app;
    QString m_usage;
    QString m_term;
    bool m_expired = false;
    bool m_total = false;
    double m_fraction = 0;
    QAbstractButton *m_profile;
    QAbstractButton *m_support = nullptr;
};

class ProviderBanner : public QWidget
{
    Q_OBJECT
public:
    ProviderBanner(AppController *app, QString subscriptionId, QWidget *parent = nullptr,
                   std::shared_ptr<Clock> clock = systemClock());

    // Nothing to draw: no banner text and no "premium-url".
    bool isBlank() const { return !m_text && !m_premium; }
    std::optional<QString> text() const { return m_text; }
    std::optional<QString> link() const { return m_link; }
    QString buttonText() const { return m_buttonText; }
    QColor colour() const;
    // Whether a tap on the box opens the link.
    bool boxTappable() const;
    QRect boxRect() const;
    QAbstractButton *premiumButton() const { return m_premiumButton; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override { return QSize(320, heightForWidth(320)); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    double boxHeight(int width) const;
    double buttonWidth() const;

    std::optional<QString> m_text;
    std::optional<QString> m_link;
    QString m_buttonText;
    std::optional<QColor> m_colour;
    std::optional<QString> m_premium;
    QAbstractButton *m_premiumButton = nullptr;
};

class AnnounceLine : public QWidget
{
    Q_OBJECT
public:
    AnnounceLine(AppController *app, QString text, std::optional<QString> url, QWidget *parent = nullptr);

    QString text() const { return m_text; }
    std::optional<QString> link() const { return m_link; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override { return QSize(320, heightForWidth(320)); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QString m_text;
    std::optional<QString> m_link;
    bool m_down = false;
};

class NoticeRow : public QWidget
{
    Q_OBJECT
public:
    NoticeRow(AppController *app, QString notice, std::optional<QString> url, QWidget *parent = nullptr);

    QString text() const { return m_text; }
    std::optional<QString> link() const { return m_link; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override { return QSize(320, heightForWidth(320)); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    double textWidth(int width) const;

    QString m_text;
    std::optional<QString> m_link;
    bool m_down = false;
};

class LiteLinks : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kHeight = 44;

    LiteLinks(AppController *app, QString subscriptionId, QWidget *parent = nullptr);

    bool isBlank() const { return m_buttons.isEmpty(); }
    QList<QAbstractButton *> buttons() const { return m_buttons; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int) const override { return isBlank() ? 0 : kHeight; }
    QSize sizeHint() const override { return QSize(320, heightForWidth(320)); }

private:
    QList<QAbstractButton *> m_buttons;
};

} // namespace kiv
