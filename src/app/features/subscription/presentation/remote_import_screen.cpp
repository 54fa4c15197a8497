/*
 * Shows a page that receives a subscription link or a backup from another device through a
 * one-time code drawn as a QR image. `_newCode` publishes a fresh `TvOffer` through `TvSecure` to
 * get a mailbox key, and two `_every` loops poll that mailbox and replace the code on fixed
 * periods. When a local address is found, a `LanEndpoint` also serves a form at a random-token
 * path and a secure `/v2` path on the local network. Messages from the mailbox or from `/v2` go
 * through `_accept`, which opens the payload and hands a backup to `_restore` or a link to `_add`.
 * `m_serial` ties each reply to the offer it was made for, so replies meant for a replaced code
 * are dropped. A successful import pops the page with the result "added".
 */
#include "features/subscription/presentation/remote_import_screen.h"

#include "app_controller.h"
#include "core/async.h"
#include "core/clock.h"
#include "core/crypto/digest.h"
#include "core/encoding/encoding.h"
#include "core/encoding/shown_text.h"
#include "core/i18n/l.h"
#include "core/theme/app_colors.h"
#include "core/theme/app_radii.h"
#include "core/theme/theme.h"
#include "core/widgets/qr_code.h"
#include "core/widgets/text_paint.h"
#include "core/widgets/thin_scroll_bar.h"
#include "features/subscription/data/handoff/backup_text.h"
#include "features/subscription/data/handoff/local_address.h"
#include "features/subscription/data/handoff/tv_secure.h"
#include "features/subscription/data/subscription_exception.h"
#include "navigator.h"

#include <QPainter>
#include <QPainterPath>
#include <QRandomGenerator>
#include <QScrollArea>
#include <QVBoxLayout>

namespace kiv {

namespace {

// Period of the mailbox poll loop, in milliseconds.
constexpr qint64 kPollMs = 2000;
// Period after which `_newCode` replaces the shown code: 540000 ms is nine minutes.
constexpr qint64 kRenewMs = 540'000;
// Upper bound, counted in decoded characters, on a request body that `bodyText` accepts.
constexpr int kMaxMessageChars = 262144;
constexpr int kColumn = 360;
constexpr int kQrSide = 240;
constexpr int kCardInset = 16;

// Content types of the LAN answers: HTML for the form path, JSON for the `/v2` path.
const QByteArray kHtml = QByteArrayLiteral("text/html; charset=utf-8");
const QByteArray kJson = QByteArrayLiteral("application/json; charset=utf-8");

// 16 lower-case hexadecimal digits from the secure random source.
QByteArray newToken()
{
    // Eight random bytes give 16 hex characters; `_start` checks for exactly 16 and runs no LAN
    // server otherwise.
    return crypto::randomBytes(8).toHex();
}

// A request body as text: strict UTF-8 and no more than the characters a
// message may hold.
std::optional<QString> bodyText(const QByteArray &body)
{
    // Invalid UTF-8 and oversized bodies both give nullopt, which the handlers answer with 400.
    auto text = encoding::decodeUtf8Strict(body);
    if (!text || text->size() > kMaxMessageChars)
        return std::nullopt;
    return text;
}

// The "link" value of a URL-encoded form ("+" is a blank); empty when absent.
std::optional<QString> formLink(const QString &body)
{
    // Stays empty when no pair has the key "link", so the result is an empty string rather than
    // nullopt.
    QString link;
    for (const QString &pair : body.split(QLatin1Char('&'))) {
        const qsizetype eq = pair.indexOf(QLatin1Char('='));
        QString key = eq < 0 ? pair : pair.left(eq);
        QString value = eq < 0 ? QString() : pair.mid(eq + 1);
        // Plus signs become blanks before percent decoding, so an encoded "%2B" survives as a
        // literal plus: "link=a+b%2Bc" gives the value "a b+c".
        key.replace(QLatin1Char('+'), QLatin1Char(' '));
        value.replace(QLatin1Char('+'), QLatin1Char(' '));
        const auto k = encoding::decodeUtf8Strict(QByteArray::fromPercentEncoding(key.toUtf8()));
        const auto v = encoding::decodeUtf8Strict(QByteArray::fromPercentEncoding(value.toUtf8()));
        // Bad UTF-8 in any pair up to the first "link" pair rejects the whole body.
        if (!k || !v)
            return std::nullopt;
        if (*k == QLatin1String("link")) {
            link = *v;
            // The first "link" pair wins; later pairs are not read at all.
            break;
        }
    }
    return link.trimmed();
}

QString textOf(const Json &object, const char *key)
{
    // A missing key gives an empty string, which callers treat the same as an absent value.
    const auto it = object.find(key);
    if (it == object.end())
        return QString();
    return encoding::jsonTextForm(*it).trimmed();
}

LanAnswer status(int code)
{
    // An answer that carries only a status code, with no content type, body or after action.
    return LanAnswer{code, {}, {}, {}};
}

// Answers with `answer` whatever the body holds.
LanEndpoint::Responder answering(LanAnswer answer)
{
    // Used when the answer is decided from the request head alone and the body does not matter.
    return [answer = std::move(answer)](const LanRequest &) { return answer; };
}

// Scales with the box width: the shackle spans 0.28w to 0.72w, the body 0.16w to 0.84w. A 16 px
// box gives a 7.04 px shackle and a 10.88 by 7.52 px body that starts 7.2 px down.
void paintLock(QPainter &p, const QRectF &box, const QColor &color)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color, 1.6));
    p.setBrush(Qt::NoBrush);
    const double w = box.width();
    const QRectF shackle(box.left() + w * 0.28, box.top() + w * 0.08, w * 0.44, w * 0.5);
    // Qt arc angles are in sixteenths of a degree, so 0 to 180*16 draws the upper half.
    p.drawArc(shackle, 0, 180 * 16);
    p.drawLine(QPointF(shackle.left(), shackle.center().y()), QPointF(shackle.left(), box.top() + w * 0.45));
    p.drawLine(QPointF(shackle.right(), shackle.center().y()), QPointF(shackle.right(), box.top() + w * 0.45));
    p.setBrush(color);
    p.drawRoundedRect(QRectF(box.left() + w * 0.16, box.top() + w * 0.45, w * 0.68, w * 0.47), 2, 2);
    p.restore();
}

} // namespace

// What the page shows, painted in one column; its height follows the width.
class RemoteImportScreen::Body : public QWidget
{
public:
    explicit Body(RemoteImportScreen *screen) : QWidget(screen), m_screen(screen)
    {
        setObjectName(QStringLiteral("remoteImportBody"));
    }

    bool hasHeightForWidth() const override { return true; }
    // Measures by running `layout` without a painter, so the reported height and the painted
    // column can never disagree.
    int heightForWidth(int width) const override { return int(std::ceil(layout(width, nullptr))); }
    // Prefers the full column plus 20 px on each side, that is 400 px.
    QSize sizeHint() const override { return QSize(kColumn + 40, heightForWidth(kColumn + 40)); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), AppColors::of(this).background);
        layout(width(), &p);
    }

private:
    static QString instruction(bool migration)
    {
        return migration ? L::tr(QStringLiteral("На старом устройстве откройте kiv: Настройки → «Перенести на другое "
                                                "устройство». Отсканируйте код или введите его"))
                         : L::tr(QStringLiteral("На телефоне откройте kiv и нажмите значок телевизора в карточке "
                                                "подписки. Отсканируйте код или введите его. Телефон может быть в "
                                                "любой сети"));
    }

    // Lays the column out at `width`; paints too when given a painter.
    double layout(int width, QPainter *p) const
    {
        // The column is at most `kColumn` wide and keeps 20 px on each side. A width of 300 gives
        // a 260 px column at left 20; a width of 1000 gives 360 px at left 320.
        const AppColors c = AppColors::of(this);
        const RemoteImportScreen &s = *m_screen;
        const double column = std::min<double>(kColumn, std::max(0, width - 40));
        const double left = (width - column) / 2.0;
        double y = 24;

        // The white card is 240 + 2*16 = 272 px square, centred horizontally, with the QR inset 16
        // px inside it.
        const double card = kQrSide + 2 * kCardInset;
        const QRectF cardRect((width - card) / 2.0, y, card, card);
        if (p) {
            p->setRenderHint(QPainter::Antialiasing);
            p->setPen(Qt::NoPen);
            // White in both themes: a camera reads dark modules on light.
            p->setBrush(QColor(255, 255, 255));
            p->drawRoundedRect(cardRect, AppRadii::cardAll, AppRadii::cardAll);
            paintQr(*p, cardRect.adjusted(kCardInset, kCardInset, -kCardInset, -kCardInset), s.m_qr, QColor(0, 0, 0));
        }
        // `y` advances whether or not it paints, because measuring relies on the same sums.
        y += card + 24;

        // Space for the code line is reserved even before any offer exists, so the height does not
        // jump when one appears.
        TextStyle code{32, 600, 4.0, 1.25, false};
        const double codeHeight = text::lineHeight(code);
        if (p && s.m_offer)
            text::paintLine(*p, QRectF(left, y, column, codeHeight), s.m_offer->display(), code, c.textPrimary,
                            Qt::AlignHCenter);
        y += codeHeight + 12;

        const TextStyle small = text_styles::bodyMedium;
        const QString secure = L::tr(QStringLiteral("Сквозное шифрование, код одноразовый"));
        const double lineH = text::lineHeight(small);
        if (p) {
            // The text is clamped to the column minus 22 px: a 16 px icon and a 6 px gap. The
            // whole row is then centred.
            const double textW = std::min(column - 22, text::naturalWidth(secure, small));
            const double rowW = 16 + 6 + textW;
            const double x = (width - rowW) / 2.0;
            paintLock(*p, QRectF(x, y + (lineH - 16) / 2, 16, 16), c.textSecondary);
            text::paintLine(*p, QRectF(x + 22, y, textW + 1, lineH), secure, small, c.textSecondary);
        }
        y += lineH + 16;

        const QString how = instruction(s.m_migration);
        const double howH = text::wrappedHeight(how, small, column);
        if (p)
            text::paintWrapped(*p, QRectF(left, y, column, howH), how, small, c.textSecondary, Qt::AlignHCenter);
        y += howH;

        // Outside texts (the device name among them) are drawn as plain text.
        if (s.m_notice) {
            y += 12;
            const double h = text::wrappedHeight(*s.m_notice, small, column);
            if (p)
                text::paintWrapped(*p, QRectF(left, y, column, h), *s.m_notice, small, c.textSecondary,
                                   Qt::AlignHCenter);
            y += h;
        }
        if (s.m_errorText) {
            y += 8;
            const double h = text::wrappedHeight(*s.m_errorText, small, column);
            if (p)
                text::paintWrapped(*p, QRectF(left, y, column, h), *s.m_errorText, small, c.danger, Qt::AlignHCenter);
            y += h;
        }
        // Adds a 24 px bottom margin; `heightForWidth` rounds the result up.
        return y + 24;
    }

    RemoteImportScreen *m_screen;
};

// The poll and renewal loops sleep on this clock, which comes from the controller when there is
// one.
RemoteImportScreen::RemoteImportScreen(AppController *app, bool migration, RemoteImportOptions options, QWidget *parent)
    : QWidget(parent), m_app(app), m_migration(migration), m_options(std::move(options)),
      m_clock(app ? app->clock() : systemClock())
{
    setObjectName(QStringLiteral("remoteImportScreen"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // With a resizable widget and `heightForWidth` on `Body`, the body takes the viewport's width
    // and its height follows that width.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    useThinScrollBar(scroll);
    m_body = new Body(this);
    scroll->setWidget(m_body);
    scroll->viewport()->setAutoFillBackground(false);
    column->addWidget(scroll);
    // Runs last because `_start` can call `redraw`, which touches `m_body`.
    _start();
}

RemoteImportScreen::~RemoteImportScreen()
{
    // The loops see the screen gone at their next tick. The mailbox is closed
    // by a request of its own that holds nothing of the screen.
    if (m_offer && m_mailboxKey)
        TvSecure::close(m_offer->h(), *m_mailboxKey);
    // Stops serving the LAN address before the screen's state goes away.
    if (m_server)
        m_server->close();
}

void RemoteImportScreen::_start()
{
    // The first code is requested at once. `_check` does nothing until a mailbox key exists, so
    // early ticks are harmless.
    fireAndForget(_newCode(), "hand-off code");
    fireAndForget(_every(this, m_clock, kPollMs, true), "hand-off poll");
    fireAndForget(_every(this, m_clock, kRenewMs, false), "hand-off renewal");

    // `localAddress` in the options overrides interface detection. With no address, the code works
    // only through the mailbox.
    const std::optional<QString> address =
        m_options.localAddress ? m_options.localAddress() : localIp(systemInterfaces());
    if (!address)
        return;
    m_token = newToken();
    if (m_token.size() != 16)
        return;
    // Each incoming request head goes to `_handle`. The server is a child of the screen.
    auto *server = new LanEndpoint([this](const LanRequest &r) { return _handle(r); }, m_options.limits, this);
    // Only the address the code names: nobody reaches it through another one.
    if (!server->listen(*address)) {
        delete server;
        return;
    }
    m_server = server;
    // The token is the path; `qrText` puts this URL into the code link, so the `redraw` below
    // rebuilds the QR with it.
    m_lanUrl = QStringLiteral("http://%1:%2/%3").arg(*address).arg(server->port()).arg(QString::fromLatin1(m_token));
    redraw();
}

// Holds only a `QPointer` and a clock, so it ends at the first tick after the screen is gone. Each
// tick starts a task without awaiting it, so a slow check never delays the schedule.
QCoro::Task<> RemoteImportScreen::_every(QPointer<RemoteImportScreen> self, std::shared_ptr<Clock> clock, qint64 ms,
                                         bool poll)
{
    while (self) {
        co_await clock->sleep(ms);
        if (!self)
            co_return;
        if (poll)
            fireAndForget(self->_check(), "hand-off poll");
        else
            fireAndForget(self->_newCode(), "hand-off renewal");
    }
}

QCoro::Task<> RemoteImportScreen::_newCode()
{
    QPointer<RemoteImportScreen> self(this);
    // The previous offer and key are kept so that mailbox is closed once the replacement has been
    // tried, whatever the outcome.
    const std::optional<TvOffer> oldOffer = m_offer;
    const std::optional<QString> oldKey = m_mailboxKey;
    // Up to five tries. A try whose publish yields no key starts another offer; an exception or a
    // vanished screen stops. Each try bumps `m_serial` and shows its code before it has a key, so
    // polling pauses meanwhile.
    for (int attempt = 0; attempt < 5; ++attempt) {
        TvOffer offer = TvSecure::offer();
        const quint64 serial = ++m_serial;
        m_offer = offer;
        m_mailboxKey.reset();
        redraw();
        std::optional<QString> key;
        bool failed = false;
        try {
            key = co_await TvSecure::publish(offer);
        } catch (...) {
            failed = true;
        }
        if (!self)
            break;
        if (failed)
            break;
        if (key) {
            // Only an offer still accepted by `isCurrent` keeps its key.
            if (isCurrent(serial)) {
                m_mailboxKey = key;
                redraw();
            } else {
                // Replaced while the relay answered: its mailbox is not needed.
                TvSecure::close(offer.h(), *key);
            }
            break;
        }
    }
    // Uses only locals, so the old mailbox is closed even when the screen vanished during
    // publishing.
    if (oldOffer && oldKey)
        TvSecure::close(oldOffer->h(), *oldKey);
}

QCoro::Task<> RemoteImportScreen::_check()
{
    // `m_checking` prevents overlapping takes. Without an offer and a key there is nothing to
    // poll.
    if (m_checking || !m_offer || !m_mailboxKey)
        co_return;
    QPointer<RemoteImportScreen> self(this);
    m_checking = true;
    // Copied before the await, so a renewal during the take cannot change which offer opens the
    // reply.
    const TvOffer offer = *m_offer;
    const quint64 serial = m_serial;
    std::optional<Json> reply;
    try {
        reply = co_await TvSecure::take(offer.h(), *m_mailboxKey);
    } catch (...) {
        // A failed take counts as no message; the next tick tries again.
        reply.reset();
    }
    if (!self)
        co_return;
    if (reply && isCurrent(serial)) {
        try {
            // `m_checking` stays set until `_accept` finishes, and its errors are swallowed so
            // that the flag is always reset.
            co_await _accept(offer, *reply);
        } catch (...) {
        }
    }
    if (self)
        m_checking = false;
}

QCoro::Task<> RemoteImportScreen::_accept(TvOffer offer, Json reply)
{
    QPointer<RemoteImportScreen> self(this);
    // A payload that does not open, or is not an object, consumes the one-time code: a notice is
    // shown and a new code replaces it.
    const std::optional<Json> payload = TvSecure::open(offer, reply);
    if (!payload || !payload->is_object()) {
        m_notice = L::tr(QStringLiteral("Код не подошёл. Показываем новый"));
        redraw();
        co_await _newCode();
        co_return;
    }
    // The sender's name passes through `shownDeviceName` before it appears in notifications.
    const QString device = encoding::shownDeviceName(textOf(*payload, "device"));
    const auto backup = payload->find("backup");
    // A backup string takes precedence; a link in the same payload is then ignored.
    if (backup != payload->end() && backup->is_string()) {
        co_await _restore(fromStd(backup->get<std::string>()), device);
        co_return;
    }
    const QString link = textOf(*payload, "link");
    // An empty link changes nothing, and the current code stays in force.
    if (!link.isEmpty() && self)
        co_await _add(link, device);
}

QCoro::Task<> RemoteImportScreen::_add(QString link, QString device)
{
    QPointer<RemoteImportScreen> self(this);
    QPointer<AppController> app = m_app;
    if (!app)
        co_return;
    std::optional<QString> failure;
    bool added = false;
    try {
        // `importAny` reports whether something was added. A `std::exception` becomes the shown
        // error text, and the page stays open.
        added = co_await app->importAny(link);
    } catch (const std::exception &e) {
        failure = failureText(e);
    }
    if (failure) {
        if (self) {
            m_errorText = failure;
            redraw();
        }
        co_return;
    }
    // A false result without an exception shows no notification, but the page still closes.
    if (added && app)
        app->notifications.success(device.isEmpty() ? L::tr(QStringLiteral("Подписка добавлена"))
                                                    : L::trf(QStringLiteral("Подписка добавлена с {0}"), {device}));
    if (self)
        self->closeWith(QStringLiteral("added"));
}

QCoro::Task<> RemoteImportScreen::_restore(QString backup, QString device)
{
    QPointer<RemoteImportScreen> self(this);
    QPointer<AppController> app = m_app;
    // An undecodable backup or a missing controller leaves `count` empty, which ends in the
    // generic error text.
    const std::optional<Json> object = decodeBackupText(backup);
    std::optional<int> count;
    // Shared so it outlives the suspension; `importBackup` fills it with the number of skipped
    // values.
    auto leftOut = std::make_shared<int>(0);
    std::optional<QString> refusal;
    if (object && app) {
        try {
            count = co_await app->importBackup(*object, leftOut);
        } catch (const SubscriptionException &e) {
            refusal = e.message;
        } catch (...) {
            count.reset();
        }
    }
    if (!count) {
        if (self) {
            m_errorText =
                refusal.value_or(L::tr(QStringLiteral("Не получилось применить перенос. Попробуйте ещё раз")));
            redraw();
        }
        co_return;
    }
    const QString moved = QString::number(*count);
    const QString skipped = QString::number(*leftOut);
    // Picks one of four texts by whether anything was skipped and whether a device name is known.
    // Three moved and one skipped with no name gives the third form with 3 and 1.
    if (app)
        app->notifications.success(
            *leftOut == 0
                ? (device.isEmpty() ? L::trf(QStringLiteral("Перенесено подписок: {0}"), {moved})
                                    : L::trf(QStringLiteral("Перенесено подписок с {0}: {1}"), {device, moved}))
                : (device.isEmpty()
                       ? L::trf(QStringLiteral("Перенесено подписок: {0}. Пропущено неверных значений: {1}"),
                                {moved, skipped})
                       : L::trf(QStringLiteral("Перенесено подписок с {0}: {1}. Пропущено неверных значений: {2}"),
                                {device, moved, skipped})));
    if (self)
        self->closeWith(QStringLiteral("added"));
}

LanEndpoint::Responder RemoteImportScreen::_handle(const LanRequest &head)
{
    // Paths are compared whole; the token part in constant time.
    const auto under = [this](const QByteArray &path, const QByteArray &suffix) {
        // Requires exactly "/" + token + suffix: 17 bytes for the form path and 20 for "/v2". The
        // length check comes first, so `_same` compares strings of equal size.
        if (path.size() != 1 + m_token.size() + suffix.size() || !path.startsWith('/') || !path.endsWith(suffix))
            return false;
        return TvSecure::_same(path.mid(1, m_token.size()), m_token);
    };
    // Without a token, no path is served.
    if (m_token.isEmpty())
        return answering(status(404));
    if (under(head.path, QByteArrayLiteral("/v2")))
        return _handleSecure(head);
    if (!under(head.path, QByteArray()))
        return answering(status(404));
    // Any method other than POST on the token path gets the form page.
    if (head.method != "POST")
        return answering(LanAnswer{200, kHtml, formPage(), {}});
    QPointer<RemoteImportScreen> self(this);
    // The responder runs once the body has arrived, so it holds a `QPointer` rather than the
    // screen.
    return [self](const LanRequest &request) {
        const auto text = bodyText(request.body);
        const auto link = text ? formLink(*text) : std::nullopt;
        // A malformed body gives 400. An empty link still gets the done page but adds nothing.
        if (!link)
            return status(400);
        LanAnswer done{200, kHtml, donePage(), {}};
        if (!link->isEmpty()) {
            // The import is deferred to the answer's `after` action instead of running inside the
            // responder.
            done.after = [self, value = *link] {
                if (self)
                    fireAndForget(self->_add(value, QString()), "hand-off form");
            };
        }
        return done;
    };
}

LanEndpoint::Responder RemoteImportScreen::_handleSecure(const LanRequest &head)
{
    // Without a current offer, the secure path does not exist.
    if (!m_offer)
        return answering(status(404));
    // The offer in force when the request arrived: a renewal while the body
    // comes in does not make the message one for the new code.
    const TvOffer offer = *m_offer;
    const quint64 serial = m_serial;
    if (head.method == "GET") {
        // GET returns the offer's q share as Base64 under the key "q".
        const Json q = {{"q", offer.q().share().toBase64().toStdString()}};
        return answering(LanAnswer{200, kJson, QByteArray::fromStdString(q.dump()), {}});
    }
    QPointer<RemoteImportScreen> self(this);
    return [self, offer, serial](const LanRequest &request) {
        const auto text = bodyText(request.body);
        if (!text)
            return status(400);
        // The body must be a JSON object whose "mode" is the string "q"; anything else gives 400.
        Json message = parseJson(text->toStdString());
        if (!message.is_object())
            return status(400);
        const auto mode = message.find("mode");
        if (mode == message.end() || !mode->is_string() || mode->get<std::string>() != "q")
            return status(400);
        LanAnswer ok{200, kJson, QByteArrayLiteral("{\"ok\":true}"), {}};
        // The serial is checked again when the action runs, so a message for a code replaced
        // meanwhile is dropped.
        ok.after = [self, offer, serial, message = std::move(message)] {
            if (self && self->isCurrent(serial))
                fireAndForget(self->_accept(offer, message), "hand-off message");
        };
        return ok;
    };
}

QString RemoteImportScreen::qrText() const
{
    // Without a LAN server `m_lanUrl` is empty, and the link carries only the offer.
    return m_offer ? m_offer->link(m_lanUrl) : QString();
}

void RemoteImportScreen::closeWith(const QString &result)
{
    if (Navigator *nav = Navigator::of(this))
        nav->popPage(this, result);
}

void RemoteImportScreen::redraw()
{
    // The QR is rebuilt on every redraw, and it is empty when there is no offer.
    m_qr = m_offer ? qrModules(qrText()) : QImage();
    if (m_body) {
        // Geometry is updated because notice and error texts change the body's height.
        m_body->updateGeometry();
        m_body->update();
    }
    Q_EMIT stateChanged();
}

void RemoteImportScreen::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), AppColors::of(this).background);
}

QByteArray RemoteImportScreen::formPage()
{
    // The form posts a URL-encoded "link" field to the same token path, which `formLink` then
    // parses.
    return QByteArrayLiteral(
        "<!DOCTYPE html>\n<html lang=\"ru\"><head><meta charset=\"utf-8\">"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>kiv</title>"
        "<style>body{background:#0B0B0C;color:#F2F2F2;font-family:sans-serif;margin:0;padding:24px}"
        "main{max-width:480px;margin:0 auto}p{color:#9A9AA0}"
        "textarea{width:100%;box-sizing:border-box;min-height:120px;background:#161618;color:#F2F2F2;"
        "border:1px solid #2A2A2E;border-radius:12px;padding:12px;font-size:15px}"
        "button{margin-top:16px;width:100%;padding:14px;border:0;border-radius:12px;background:#F2F2F2;"
        "color:#0B0B0C;font-size:16px;font-weight:600}</style></head>"
        "<body><main><h1>kiv</h1><p>Вставьте ссылку на подписку. Она появится на устройстве.</p>"
        "<form method=\"post\"><textarea name=\"link\" autofocus></textarea>"
        "<button type=\"submit\">Отправить</button></form></main></body></html>\n");
}

QByteArray RemoteImportScreen::donePage()
{
    return QByteArrayLiteral(
        "<!DOCTYPE html>\n<html lang=\"ru\"><head><meta charset=\"utf-8\">"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>kiv</title>"
        "<style>body{background:#0B0B0C;color:#F2F2F2;font-family:sans-serif;margin:0;padding:24px}"
        "main{max-width:480px;margin:0 auto}p{color:#9A9AA0}</style></head>"
        "<body><main><h1>Готово</h1><p>Ссылка отправлена. Эту страницу можно закрыть.</p></main></body></html>\n");
}

QCoro::Task<std::optional<QString>> openRemoteImport(QWidget *place, AppController *app, bool migration)
{
    // Falls back to the current navigator. With neither, no page is shown and the result is
    // nullopt.
    Navigator *nav = Navigator::of(place);
    if (!nav)
        nav = Navigator::current();
    if (!nav)
        co_return std::nullopt;
    auto *page = new RemoteImportScreen(app, migration);
    const QString title = migration ? L::tr(QStringLiteral("Перенос с другого устройства"))
                                    : L::tr(QStringLiteral("Отправить с телефона"));
    // Ends with the result the page closes with, such as "added" from `closeWith`.
    co_return co_await nav->push(page, title);
}

} // namespace kiv
