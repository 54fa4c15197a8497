#pragma once
// The selected server under the status: flag, name and, with several
// subscriptions, the subscription's title; cross-fades when it changes.
#include "features/subscription/domain/server.h"

#include <QPixmap>
#include <QVariantAnimation>
#include <QWidget>

#include <optional>

namespace kiv {

class ServerChip : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 320;
    static constexpr int kFadeMs = 220;

    explicit ServerChip(QWidget *parent = nullptr);

    void set(const Server &server, std::optional<QString> subscriptionTitle, bool connected);
    // Title (or empty) | server id | connected.
    QString identity() const;
    QString serverName() const { return m_name; }
    std::optional<QString> subtitle() const { return m_subtitle; }
    bool isFading() const { return m_fade < 1.0; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void paintChip(QPainter &p, const QRectF &pill) const;
    QSizeF pillSize() const;

    QString m_name;
    QString m_serverId;
    QString m_country;
    std::optional<QString> m_title;    // as given
    std::optional<QString> m_subtitle; // emoji removed, trimmed
    bool m_connected = false;
    bool m_set = false;

    QPixmap m_old;
    QVariantAnimation m_anim;
    double m_fade = 1.0;
};

} // namespace kiv
