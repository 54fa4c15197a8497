/*
 * Paints the selected server as a pill with a flag badge, the server name and an optional
 * subscription title, and cross-fades to the new look when its identity changes. set compares the
 * incoming title, server id and connected flag with identity(). On a change it snapshots the old
 * rendering with grab() and runs m_anim from 0 to 1. The animation's value drives m_fade, which
 * paintEvent uses to fade the snapshot out and the new pill in. pillSize serves both sizeHint and
 * painting, so layout and drawing agree.
 */
#include "features/dashboard/server_chip.h"

#include "core/theme/app_colors.h"
#include "core/theme/motion.h"
#include "core/theme/theme.h"
#include "core/widgets/text_paint.h"
#include "features/servers/flag_badge.h"
#include "features/subscription/domain/strip_emoji.h"

#include <QPainter>
#include <QPainterPath>

namespace kiv {

namespace {
constexpr TextStyle kName{14, 600, 0.0, 1.25, false};
constexpr TextStyle kTitle{11, 400, 0.2, 1.25, true};
constexpr double kFlag = 24;
// These are pixel spacings: kLeft before the flag, kGap between flag and text, kRight after the
// text, and kVertical above and below.
constexpr double kLeft = 8, kRight = 16, kVertical = 8, kGap = 8;
} // namespace

ServerChip::ServerChip(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("serverChip"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_anim.setEasingCurve(QEasingCurve::Linear);
    connect(&m_anim, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_fade = v.toDouble();
        // Once the fade completes the snapshot is no longer drawn, so it is released.
        if (m_fade >= 1.0)
            m_old = QPixmap();
        update();
    });
}

QString ServerChip::identity() const
{
    // This uses the raw title, not the emoji-stripped subtitle, and set builds the same string the
    // same way to compare with it.
    return m_title.value_or(QString()) + QLatin1Char('|') + m_serverId + QLatin1Char('|') +
           (m_connected ? QStringLiteral("true") : QStringLiteral("false"));
}

void ServerChip::set(const Server &server, std::optional<QString> subscriptionTitle, bool connected)
{
    const QString before = identity();
    const bool wasSet = m_set;
    const QString name = server.name();
    const QString id = server.id();
    const QString country = server.countryCode().value_or(QString());
    std::optional<QString> subtitle;
    if (subscriptionTitle)
        subtitle = stripEmoji(*subscriptionTitle).trimmed();
    // This is compared with identity() as built from the old fields, so only a change of title, id
    // or connection leads to a fade.
    if (wasSet && before == (subscriptionTitle.value_or(QString()) + QLatin1Char('|') + id + QLatin1Char('|') +
                             (connected ? QStringLiteral("true") : QStringLiteral("false")))) {
        // Same identity: a renamed server still redraws, without a fade.
        if (m_name != name || m_country != country) {
            m_name = name;
            m_country = country;
            updateGeometry();
            update();
        }
        return;
    }
    // A snapshot is taken only when a chip was already set, is on screen and animations run;
    // otherwise the new state appears at once.
    if (wasSet && isVisible() && !animationsInstant())
        m_old = grab();
    m_name = name;
    m_serverId = id;
    m_country = country;
    m_title = subscriptionTitle;
    m_subtitle = subtitle;
    m_connected = connected;
    m_set = true;
    setAccessibleName(m_subtitle ? m_name + QStringLiteral(", ") + *m_subtitle : m_name);
    updateGeometry();
    // m_old is null when no snapshot was taken, so m_fade jumps straight to 1.
    if (!m_old.isNull()) {
        m_fade = 0.0;
        animateTo(m_anim, 0.0, 1.0, kFadeMs);
    } else {
        m_fade = 1.0;
    }
    update();
}

QSizeF ServerChip::pillSize() const
{
    double textWidth = text::naturalWidth(m_name, kName);
    double textHeight = text::lineHeight(kName);
    if (m_subtitle) {
        textWidth = std::max(textWidth, text::naturalWidth(*m_subtitle, kTitle));
        textHeight += text::lineHeight(kTitle);
    }
    // For example, text 100 wide gives 8 + 24 + 8 + 100 + 16 = 156. A width past kMaxWidth is
    // capped, and the text box shrinks to fit.
    const double w = std::min<double>(kMaxWidth, kLeft + kFlag + kGap + textWidth + kRight);
    // The height fits whichever is taller, the flag or the stacked text lines.
    const double h = kVertical * 2 + std::max(kFlag, textHeight);
    return QSizeF(std::ceil(w), std::ceil(h));
}

QSize ServerChip::sizeHint() const
{
    const QSizeF s = pillSize();
    return QSize(int(s.width()), int(s.height()));
}

void ServerChip::paintChip(QPainter &p, const QRectF &pill) const
{
    const AppColors c = AppColors::of(this);
    const QColor fill = m_connected ? withOpacity(c.accent, 0.08) : hairline(this, 0.04);
    const QColor border = m_connected ? withOpacity(c.accent, 0.3) : hairline(this, 0.08);
    // A radius of half the height gives fully rounded ends.
    const double r = pill.height() / 2;
    p.setPen(QPen(border, 1));
    p.setBrush(fill);
    // The rectangle is inset by half a pixel so the 1-pixel border lands on whole pixels inside
    // the pill.
    p.drawRoundedRect(pill.adjusted(0.5, 0.5, -0.5, -0.5), r, r);

    const QRectF flag(pill.left() + kLeft, pill.center().y() - kFlag / 2, kFlag, kFlag);
    // The badge as rows draw it: the globe for a server without a country.
    paintFlagBadge(p, flag, m_country.isEmpty() ? std::nullopt : std::optional<QString>(m_country), c, isDark(this));
    const double textLeft = flag.right() + kGap;
    const double textWidth = pill.right() - kRight - textLeft;
    const double nameH = text::lineHeight(kName);
    const double subH = m_subtitle ? text::lineHeight(kTitle) : 0;
    // The name and subtitle are centred together as one block.
    double top = pill.center().y() - (nameH + subH) / 2;
    text::paintLine(p, QRectF(textLeft, top, textWidth, nameH), m_name, kName, c.textPrimary);
    if (m_subtitle) {
        top += nameH;
        text::paintLine(p, QRectF(textLeft, top, textWidth, subH), *m_subtitle, kTitle,
                        m_connected ? c.accent : c.textSecondary);
    }
}

void ServerChip::paintEvent(QPaintEvent *)
{
    if (!m_set)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QSizeF s = pillSize();
    const QRectF pill((width() - s.width()) / 2, (height() - s.height()) / 2, s.width(), s.height());
    // The old snapshot is drawn centred at its own size, because the new pill may be narrower or
    // wider.
    if (m_fade < 1.0 && !m_old.isNull()) {
        p.setOpacity(1.0 - m_fade);
        const QSizeF old = m_old.deviceIndependentSize();
        p.drawPixmap(QPointF((width() - old.width()) / 2, (height() - old.height()) / 2), m_old);
        // The new pill is then drawn at m_fade opacity, so the two opacities add up to 1 during
        // the fade.
        p.setOpacity(m_fade);
    }
    paintChip(p, pill);
}

} // namespace kiv
