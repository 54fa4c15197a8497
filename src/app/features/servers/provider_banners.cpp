/*
 * Builds the subscription widgets shown with the server list from data held by AppController.
 * InfoBar shows a traffic pill and an end date; ProviderBanner shows the provider's message, link
 * and premium button; AnnounceLine and NoticeRow are tappable text; LiteLinks is a row of link
 * buttons. Each widget looks its subscription up by id once in its constructor and keeps only
 * derived texts and flags, so later changes to the subscription are not reflected in an existing
 * widget. Free helper functions do the parsing and formatting, and links leave through
 * openExternal.
 */
#include "features/servers/provider_banners.h"

#include "app_controller.h"
#include "core/async.h"
#include "core/i18n/l.h"
#include "core/open_external.h"
#include "core/theme/app_colors.h"
#include "core/theme/app_radii.h"
#include "core/theme/theme.h"
#include "core/widgets/formatters.h"
#include "core/widgets/icon_action.h"
#include "core/widgets/icons.h"
#include "core/widgets/text_paint.h"
#include "features/subscription/domain/strip_emoji.h"
#include "features/subscription/presentation/profile_screen.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QTextLayout>

#include <cmath>

namespace kiv {

namespace {

// Compared against seconds until expiry: 259,200 seconds is three days.
constexpr qint64 kSoonSeconds = 259'200;
constexpr TextStyle kUsageStyle{12, 500, 0.0, 1.2, false};
constexpr TextStyle kTermStyle{12, 500, 0.0, 1.3, false};
constexpr TextStyle kBody{14, 400, 0.0, 1.45, false};
constexpr TextStyle kButton{14, 500, 0.0, 1.45, false};
constexpr TextStyle kAnnounce{12, 400, 0.0, 1.5, false};

// A linear search. A null app or an unknown id gives null, which each constructor treats as no
// subscription. The pointer is used only inside those constructors.
const Subscription *findSub(const AppController *app, const QString &id)
{
    if (!app)
        return nullptr;
    for (const Subscription &s : app->subscriptions)
        if (s.id == id)
            return &s;
    return nullptr;
}

// A flat text button: its label in one colour, a pressed highlight, a link to open.
class LinkButton : public QAbstractButton
{
public:
    // The colour is held as a function so it is resolved against the current theme colours at each
    // paint.
    LinkButton(const QString &label, std::function<QColor(const AppColors &)> colour, const QString &url,
               QWidget *parent)
        : QAbstractButton(parent), m_colour(std::move(colour)), m_url(url)
    {
        setText(label);
        setAccessibleName(label);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        // The address is read from the member when the button is clicked.
        connect(this, &QAbstractButton::clicked, this, [this] { openExternal(m_url); });
    }
    QString url() const { return m_url; }
    // The label's natural width in the button style plus 24, at a fixed height of 40.
    QSize sizeHint() const override { return QSize(int(text::naturalWidth(text(), kButton)) + 24, 40); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const AppColors c = AppColors::of(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // A pressed button takes the pressed colour; a focused one gets a faint accent. Both are
        // inset 2 pixels with rounded corners.
        if (isDown() || hasFocus()) {
            p.setPen(Qt::NoPen);
            p.setBrush(isDown() ? c.pressed : withOpacity(c.accent, 0.28));
            p.drawRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), 10, 10);
        }
        text::paintLine(p, QRectF(rect()).adjusted(8, 0, -8, 0), text(), kButton, m_colour(c), Qt::AlignHCenter);
    }

private:
    std::function<QColor(const AppColors &)> m_colour;
    QString m_url;
};

// A plain function, so it can be stored in LinkButton's colour function.
QColor accentOf(const AppColors &c)
{
    return c.accent;
}

} // namespace

// Removes the first '#' wherever it stands, parses the rest as hex, and keeps only the low 24 bits
// as red, green and blue. "#FF8000" gives (255,128,0), "8000" gives (0,128,0), and "", "#" or "zz"
// give nothing.
std::optional<QColor> bannerColour(const std::optional<QString> &value)
{
    if (!value)
        return std::nullopt;
    QString hex = value->trimmed();
    const qsizetype hash = hex.indexOf(QLatin1Char('#'));
    if (hash >= 0)
        hex.remove(hash, 1);
    if (hex.isEmpty())
        return std::nullopt;
    bool ok = false;
    const qulonglong number = hex.toULongLong(&ok, 16);
    if (!ok)
        return std::nullopt;
    return QColor(int((number >> 16) & 0xFF), int((number >> 8) & 0xFF), int(number & 0xFF));
}

bool expiringSoon(const UserInfo &usage, qint64 nowMs)
{
    // expire is in seconds and now is in milliseconds. An expire of 0 means no term and never
    // counts. A past expire gives a negative difference and does count. With now at
    // 1,000,000,000,000 ms and expire at 1,000,200,000, the gap is 200,000 seconds, so the result
    // is true.
    return usage.expire() >= 1 && usage.expire() - nowMs / 1000 < kSoonSeconds;
}

QString usageText(const UserInfo &usage)
{
    // Used traffic is upload plus download; a total of 0 or less is shown as unlimited.
    QString text = formatBytes(usage.upload() + usage.download());
    if (usage.total() > 0)
        text += QStringLiteral(" / ") + formatBytes(usage.total());
    else
        text += QStringLiteral(" / ∞");
    return text;
}

QString termText(const UserInfo &usage)
{
    // The date is taken in local time, and day and month are padded to two digits, so day 5
    // becomes "05".
    const auto date = usage.expireDate();
    if (!date)
        return L::tr(QStringLiteral("Без срока"));
    const QDate d = date->toLocalTime().date();
    return L::trf(QStringLiteral("до {0}.{1}.{2}"),
                  {QStringLiteral("%1").arg(d.day(), 2, 10, QLatin1Char('0')),
                   QStringLiteral("%1").arg(d.month(), 2, 10, QLatin1Char('0')), QString::number(d.year())});
}

QString noticeText(const QString &notice)
{
    const QString stripped = stripEmoji(notice);
    // If removing emoji leaves only blanks, the original text is kept so the row never shows an
    // empty line.
    return stripped.trimmed().isEmpty() ? notice : stripped;
}

std::optional<QString> announceLink(const std::optional<QString> &url)
{
    static const QRegularExpression scheme(QStringLiteral("^(https://|tg://)"));
    if (url && scheme.match(*url).hasMatch())
        return url;
    return std::nullopt;
}

// ------------------------------------------------------------------ InfoBar

InfoBar::InfoBar(AppController *app, QString subscriptionId, QWidget *parent, std::shared_ptr<Clock> clock)
    : QWidget(parent), m_app(app)
{
    setObjectName(QStringLiteral("infoBar"));
    setFixedHeight(kHeight);
    const Subscription *sub = findSub(app, subscriptionId);
    // A missing subscription falls back to a default UserInfo, so the bar still builds.
    const UserInfo usage = sub ? sub->userInfo : UserInfo();
    m_usage = usageText(usage);
    m_term = termText(usage);
    m_expired = usage.expired(clock->nowMs());
    m_total = usage.total() > 0;
    // The fraction is used only when a positive total exists; otherwise the pill stays empty.
    m_fraction = m_total ? usage.usedFraction() : 0.0;
    m_profile = new IconAction(
        icons::info(), L::tr(QStringLiteral("О подписке")),
        [this] {
            // m_app is checked when the action fires, not when it is built.
            if (m_app)
                fireAndForget(openProfile(this, m_app), "profile");
        },
        this);
    m_profile->setObjectName(QStringLiteral("profileAction"));
    // The support action exists only when the subscription has a support address. The address is
    // captured by value, so the click does not read the subscription again.
    if (sub && sub->supportUrl) {
        const QString url = *sub->supportUrl;
        m_support = new IconAction(
            icons::support(), L::tr(QStringLiteral("Поддержка")), [url] { openExternal(url); }, this);
        m_support->setObjectName(QStringLiteral("supportAction"));
    }
    setAccessibleName(m_usage + QStringLiteral(", ") + m_term);
}

int InfoBar::heightForWidth(int) const
{
    return kHeight;
}

double InfoBar::termWidth() const
{
    return std::ceil(text::naturalWidth(m_term, kTermStyle));
}

// The pill runs from just past the 40-pixel profile action plus 8, to 16 before the term text. The
// term text sits 16 from the right edge, or 40 when the support action is there. With a width of
// 360, no support action and a term 80 wide, the pill spans 48 to 248. A negative span is clamped
// to 0.
QRectF InfoBar::pillRect() const
{
    const double left = 40 + 8;
    const double right = width() - (m_support ? 40 : 16) - termWidth() - 16;
    return QRectF(left, (height() - kPillHeight) / 2.0, std::max(0.0, right - left), kPillHeight);
}

// The fill's width is the pill's width times the used fraction, centred on the pill; a 200-wide
// pill at 0.25 gives 50. Without a total the rectangle is empty.
QRectF InfoBar::fillRect() const
{
    const QRectF pill = pillRect();
    if (!m_total)
        return QRectF();
    const double w = pill.width() * m_fraction;
    // Grows from the middle outwards.
    return QRectF(pill.center().x() - w / 2, pill.top(), w, pill.height());
}

void InfoBar::resizeEvent(QResizeEvent *)
{
    // Both actions are 40×40 and vertically centred; the support action sits at the right edge.
    m_profile->setGeometry(0, (height() - 40) / 2, 40, 40);
    if (m_support)
        m_support->setGeometry(width() - 40, (height() - 40) / 2, 40, 40);
}

void InfoBar::paintEvent(QPaintEvent *)
{
    const AppColors c = AppColors::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF pill = pillRect();
    const double r = pill.height() / 2;
    QPainterPath shape;
    shape.addRoundedRect(pill, r, r);
    p.fillPath(shape, hairline(this, 0.04));
    if (m_total && m_fraction > 0) {
        const QRectF fill = fillRect();
        QLinearGradient g(fill.topLeft(), fill.topRight());
        g.setColorAt(0, withOpacity(c.accent, 0.18));
        g.setColorAt(1, withOpacity(c.accent, 0.34));
        p.save();
        // The fill is clipped to the rounded pill so its ends stay round at any fraction.
        p.setClipPath(shape);
        p.fillRect(fill, g);
        p.restore();
    }
    p.setPen(QPen(hairline(this, 0.10), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(pill.adjusted(0.5, 0.5, -0.5, -0.5), r - 0.5, r - 0.5);

    // 11.5 pixels, made smaller when the pill is too narrow.
    QFont font = kUsageStyle.font();
    // The font is set to 12 pixels, and the painter scale brings it to 11.5.
    font.setPixelSize(12);
    QFontMetricsF fm(font);
    double scale = 11.5 / 12.0;
    const double natural = fm.horizontalAdvance(m_usage) * scale;
    // If the text is wider than the pill minus 16, the scale shrinks further, down to no less than
    // 0.1. A text 240 wide at 12 pixels is 230 wide at 11.5; in a 200-wide pill the room is 184,
    // so the scale becomes 0.958 × 0.8.
    if (natural > pill.width() - 16 && natural > 0)
        scale *= std::max(0.1, (pill.width() - 16) / natural);
    p.save();
    p.translate(pill.center());
    p.scale(scale, scale);
    p.setFont(font);
    p.setPen(c.textPrimary);
    const double tw = fm.horizontalAdvance(m_usage);
    // Drawn around the pill's centre; the ascent and descent offset centres the glyphs vertically.
    p.drawText(QPointF(-tw / 2, (fm.ascent() - fm.descent()) / 2), m_usage);
    p.restore();

    const double termLeft = pill.right() + 16;
    // The term is painted 16 to the right of the pill, in the danger colour once expired.
    text::paintLine(p, QRectF(termLeft, 0, termWidth() + 1, height()), m_term, kTermStyle,
                    m_expired ? c.danger : c.textPrimary);
}

// ----------------------------------------------------------- ProviderBanner

ProviderBanner::ProviderBanner(AppController *app, QString subscriptionId, QWidget *parent,
                               std::shared_ptr<Clock> clock)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("providerBanner"));
    const Subscription *sub = findSub(app, subscriptionId);
    if (sub) {
        const ProviderParams &params = sub->params;
        const auto infoText = params.text(QStringLiteral("sub-info-text"));
        const auto infoLink = params.text(QStringLiteral("sub-info-button-link"));
        const auto expireText = params.text(QStringLiteral("sub-expire"));
        const auto expireLink = params.text(QStringLiteral("sub-expire-button-link"));
        m_text = infoText;
        m_link = infoLink;
        // While the term is expiring soon, the sub-expire text and link each replace their info
        // counterpart separately, keeping the info value where one is missing.
        if (expiringSoon(sub->userInfo, clock->nowMs())) {
            m_text = expireText ? expireText : infoText;
            m_link = expireLink ? expireLink : infoLink;
        }
        m_buttonText = params.text(QStringLiteral("sub-info-button-text")).value_or(L::tr(QStringLiteral("Открыть")));
        m_colour = bannerColour(params.text(QStringLiteral("sub-info-color")));
        m_premium = params.text(QStringLiteral("premium-url"));
    }
    // The premium button is created only for an https address.
    if (m_premium && m_premium->startsWith(QLatin1String("https://"))) {
        m_premiumButton = new LinkButton(L::tr(QStringLiteral("Премиум")), accentOf, *m_premium, this);
        m_premiumButton->setObjectName(QStringLiteral("premiumButton"));
    }
    if (boxTappable()) {
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(*m_text);
    }
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setVisible(!isBlank());
}

QColor ProviderBanner::colour() const
{
    return m_colour.value_or(AppColors::of(this).accent);
}

// Needs both a text and an https link. Another scheme still shows the button label, but the box
// does not react.
bool ProviderBanner::boxTappable() const
{
    return m_text && m_link && m_link->startsWith(QLatin1String("https://"));
}

double ProviderBanner::buttonWidth() const
{
    // Zero without a link, so no button column is reserved.
    return m_link ? std::ceil(text::naturalWidth(m_buttonText, kButton)) : 0;
}

// 16 of padding on each side, plus the wrapped text height in the width left after 32 of padding
// and, with a link, the button column and a 12-pixel gap. Zero without text.
double ProviderBanner::boxHeight(int width) const
{
    if (!m_text)
        return 0;
    const double inner = width - 32 - (m_link ? buttonWidth() + 12 : 0);
    return 32 + text::wrappedHeight(*m_text, kBody, std::max(1.0, inner));
}

int ProviderBanner::heightForWidth(int width) const
{
    if (isBlank())
        return 0;
    double h = boxHeight(width);
    // The premium button adds its 40 rows, plus an 8-pixel gap when a box sits above it; an
    // 80-high box gives 128.
    if (m_premiumButton)
        h += (m_text ? 8 : 0) + 40;
    return int(std::ceil(h));
}

QRect ProviderBanner::boxRect() const
{
    return QRect(0, 0, width(), int(std::ceil(boxHeight(width()))));
}

void ProviderBanner::resizeEvent(QResizeEvent *)
{
    if (m_premiumButton) {
        // QRect::bottom is inclusive, hence the +1. The button sits 8 below the box, or at the top
        // without text, centred at its natural width.
        const int top = m_text ? boxRect().bottom() + 1 + 8 : 0;
        const QSize s = m_premiumButton->sizeHint();
        m_premiumButton->setGeometry((width() - s.width()) / 2, top, s.width(), 40);
    }
}

void ProviderBanner::paintEvent(QPaintEvent *)
{
    if (!m_text)
        return;
    const AppColors c = AppColors::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset keeps the 1-pixel border inside the widget.
    const QRectF box = QRectF(boxRect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(colour(), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(box, AppRadii::cardAll, AppRadii::cardAll);
    const double buttonW = buttonWidth();
    // The text column and the right-aligned button label share the same 16-pixel top padding.
    const QRectF textBox(16, 16, width() - 32 - (m_link ? buttonW + 12 : 0), box.height() - 32);
    text::paintWrapped(p, textBox, *m_text, kBody, c.textPrimary);
    if (m_link)
        text::paintLine(p, QRectF(width() - 16 - buttonW, 16, buttonW + 1, box.height() - 32), m_buttonText, kButton,
                        c.accent, Qt::AlignRight);
}

void ProviderBanner::mouseReleaseEvent(QMouseEvent *event)
{
    // Only an https link opens; another scheme keeps its button text, inert.
    if (event->button() == Qt::LeftButton && boxTappable() && boxRect().contains(event->position().toPoint()))
        openExternal(*m_link);
}

// ------------------------------------------------------------- AnnounceLine

AnnounceLine::AnnounceLine(AppController *app, QString text, std::optional<QString> url, QWidget *parent)
    : QWidget(parent), m_text(std::move(text)), m_link(announceLink(url))
{
    // Only the link matters after construction; the controller is not kept.
    Q_UNUSED(app);
    setObjectName(QStringLiteral("announceLine"));
    setAccessibleName(m_text);
    if (m_link) {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
    }
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

int AnnounceLine::heightForWidth(int width) const
{
    // The width and height allowances match the 8-pixel side insets and 4-pixel vertical insets
    // used when painting.
    return int(std::ceil(text::wrappedHeight(m_text, kAnnounce, std::max(1, width - 16)) + 8));
}

void AnnounceLine::paintEvent(QPaintEvent *)
{
    const AppColors c = AppColors::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (m_link && (m_down || hasFocus())) {
        p.setPen(Qt::NoPen);
        p.setBrush(m_down ? c.pressed : withOpacity(c.accent, 0.28));
        p.drawRoundedRect(QRectF(rect()), 8, 8);
    }
    const QColor colour = m_link ? c.accent : c.textSecondary;
    const QRectF box = QRectF(rect()).adjusted(8, 4, -8, -4);
    text::paintWrapped(p, box, m_text, kAnnounce, colour, Qt::AlignHCenter);
    if (!m_link)
        return;
    // The underline, lighter than the text, under each laid-out line.
    QTextLayout layout(m_text, kAnnounce.font());
    // The text is laid out again only to learn each line's width, so the underline spans just the
    // glyphs of a centred line.
    QTextOption option(Qt::AlignHCenter);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    const double lh = text::lineHeight(kAnnounce);
    layout.beginLayout();
    double y = box.top();
    p.setPen(QPen(withOpacity(c.accent, 0.4), 1));
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(box.width());
        const double w = line.naturalTextWidth();
        // Lines are stepped by the style's line height, and the underline is drawn 1.5 pixels
        // below each baseline.
        const double baseline = y + (lh - line.height()) / 2 + line.ascent() + 1.5;
        const double left = box.left() + (box.width() - w) / 2;
        p.drawLine(QPointF(left, baseline), QPointF(left + w, baseline));
        y += lh;
    }
    layout.endLayout();
}

void AnnounceLine::mousePressEvent(QMouseEvent *event)
{
    // A press is recorded only when a link exists.
    if (m_link && event->button() == Qt::LeftButton) {
        m_down = true;
        update();
    }
}

void AnnounceLine::mouseReleaseEvent(QMouseEvent *event)
{
    const bool was = m_down;
    // Cleared on every release; a link opens only if the press began here and the release ends
    // inside the widget.
    m_down = false;
    update();
    if (was && m_link && rect().contains(event->position().toPoint()))
        openExternal(*m_link);
}

void AnnounceLine::keyPressEvent(QKeyEvent *event)
{
    // Return, Enter, Space and Select act like a click; other keys go to the base class.
    if (m_link && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space ||
                   event->key() == Qt::Key_Select)) {
        openExternal(*m_link);
        return;
    }
    QWidget::keyPressEvent(event);
}

// ---------------------------------------------------------------- NoticeRow

NoticeRow::NoticeRow(AppController *app, QString notice, std::optional<QString> url, QWidget *parent)
    : QWidget(parent), m_text(noticeText(notice)), m_link(std::move(url))
{
    Q_UNUSED(app);
    setObjectName(QStringLiteral("noticeRow"));
    setAccessibleName(m_text);
    if (m_link) {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
    }
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

double NoticeRow::textWidth(int width) const
{
    // Width minus the 16 left pad, the 20-pixel icon, a 16 gap and the 16 right pad, and, with a
    // link, the 18-pixel chevron and a 12 gap. A width of 360 with a link leaves 262; the result
    // never drops below 1.
    return std::max(1.0, width - 16.0 - 20 - 16 - (m_link ? 18 + 12 : 0) - 16);
}

int NoticeRow::heightForWidth(int width) const
{
    // At least the 20-pixel icon height, plus 12 of padding above and below.
    return int(std::ceil(std::max(20.0, text::wrappedHeight(m_text, kBody, textWidth(width))) + 24));
}

void NoticeRow::paintEvent(QPaintEvent *)
{
    const AppColors c = AppColors::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (m_link && (m_down || hasFocus())) {
        p.setPen(Qt::NoPen);
        p.setBrush(m_down ? c.pressed : withOpacity(c.accent, 0.28));
        p.drawRoundedRect(QRectF(rect()), AppRadii::cardAll, AppRadii::cardAll);
    }
    // Recomputed at paint time so the text block is centred vertically beside the icon.
    const double textH = text::wrappedHeight(m_text, kBody, textWidth(width()));
    icons::warning()(p, QRectF(16, (height() - 20) / 2.0, 20, 20), c.danger);
    text::paintWrapped(p, QRectF(16 + 20 + 16, (height() - textH) / 2.0, textWidth(width()), textH), m_text, kBody,
                       c.textPrimary);
    if (m_link)
        icons::chevronRight()(p, QRectF(width() - 16 - 18, (height() - 18) / 2.0, 18, 18), c.textSecondary);
}

void NoticeRow::mousePressEvent(QMouseEvent *event)
{
    if (m_link && event->button() == Qt::LeftButton) {
        m_down = true;
        update();
    }
}

void NoticeRow::mouseReleaseEvent(QMouseEvent *event)
{
    const bool was = m_down;
    m_down = false;
    update();
    // Through the one opener: only https, http and tg reach the system.
    if (was && m_link && rect().contains(event->position().toPoint()))
        openExternal(*m_link);
}

void NoticeRow::keyPressEvent(QKeyEvent *event)
{
    if (m_link && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space ||
                   event->key() == Qt::Key_Select)) {
        openExternal(*m_link);
        return;
    }
    QWidget::keyPressEvent(event);
}

// ---------------------------------------------------------------- LiteLinks

LiteLinks::LiteLinks(AppController *app, QString subscriptionId, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("liteLinks"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    const Subscription *sub = findSub(app, subscriptionId);
    if (sub) {
        // Three fixed candidates in this order. A missing address, or one not starting with
        // "http", is skipped, so the row holds zero to three buttons.
        const std::pair<QString, std::optional<QString>> candidates[] = {
            {L::tr(QStringLiteral("Бот")), sub->params.text(QStringLiteral("bot-url"))},
            {L::tr(QStringLiteral("Канал")), sub->params.text(QStringLiteral("channel-url"))},
            {L::tr(QStringLiteral("Поддержка")), sub->supportUrl},
        };
        for (const auto &[label, url] : candidates) {
            if (!url || !url->startsWith(QLatin1String("http")))
                continue;
            auto *button = new LinkButton(
                label, [](const AppColors &c) { return c.textPrimary; }, *url, this);
            button->setFixedHeight(kHeight);
            // The size hint is ignored and each button has stretch 1, so the buttons split the
            // width equally whatever their labels.
            button->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
            row->addWidget(button, 1);
            m_buttons << button;
        }
    }
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setFixedHeight(heightForWidth(0));
    setVisible(!isBlank());
}

} // namespace kiv
