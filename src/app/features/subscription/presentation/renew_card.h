#pragma once
// The renewal card of one subscription: expiring, expired, traffic low or out.
#include "core/clock.h"
#include "features/subscription/domain/renewal.h"

#include <QColor>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

namespace kiv {

class AppController;
class IconAction;
class RenewButton;
class Subscription;

class RenewCard : public QWidget
{
    Q_OBJECT
public:
    static constexpr qint64 kHideMs = 86'400'000;
    static constexpr int kInset = 16;

    RenewCard(AppController *app, QString subscriptionId, QWidget *parent = nullptr);
    ~RenewCard() override;

    // "1 день 01:01:01", "00:59:59".
    static QString countdown(qint64 seconds);
    // The preference key of the hide time.
    QString key() const;

    // None when the subscription needs no renewal.
    std::optional<RenewReason> reason() const;
    bool isHidden() const { return m_hidden; }
    // Whether the card shows anything at all.
    bool isDrawn() const;
    QString title() const;
    QString secondLine() const;
    QColor tone() const;
    std::optional<QString> renewUrl() const;
    static bool isCritical(RenewReason reason);

    // "Скрыть на сутки".
    void hideForDay();
    // Redraws made by the 1-second ticker.
    int ticks() const { return m_ticks; }

    IconAction *hideButton() const { return m_hide; }
    RenewButton *renewButton() const { return m_button; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    struct Geometry
    {
        QRectF box, circle, title, second;
        QRect hide, button;
    };
    Geometry geometryFor(int width) const;
    const Subscription *subscription() const;
    qint64 now() const;
    void refresh();
    void tick();
    void armTicker();

    AppController *m_app;
    QString m_id;
    bool m_hidden = false;
    bool m_selfHidden = false;
    int m_ticks = 0;
    std::optional<RenewReason> m_shownReason;
    std::optional<QString> m_shownUrl;
    std::unique_ptr<Clock::Timer> m_ticker;
    // The timer that fired last, dropped only at the next tick: never inside its own call.
    std::unique_ptr<Clock::Timer> m_spent;
    IconAction *m_hide;
    RenewButton *m_button = nullptr;
};

} // namespace kiv
