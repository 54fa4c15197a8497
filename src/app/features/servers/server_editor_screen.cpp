/*
 * A scrollable settings page that edits one server through a ServerEdit working copy. build
 * creates a whole new page of rows from the current state of that copy. Each row's tap starts a
 * coroutine that shows a prompt (text, choice or JSON) and then passes the answer to a setter
 * lambda through _change. _change applies the setter, marks the copy dirty, shows the Done button
 * and schedules the next rebuild on the event loop. Done saves through the controller, and the
 * reset row asks it to restore the subscription's settings; on success either one closes the page
 * through the navigator.
 */
#include "features/servers/server_editor_screen.h"

#include "app_controller.h"
#include "core/i18n/l.h"
#include "core/theme/app_colors.h"
#include "core/theme/fonts.h"
#include "core/theme/theme.h"
#include "core/widgets/prompts.h"
#include "core/widgets/row_group.h"
#include "core/widgets/section_title.h"
#include "core/widgets/setting_row.h"
#include "core/widgets/switch_row.h"
#include "core/widgets/thin_scroll_bar.h"
#include "core/widgets/toast.h"
#include "features/servers/text_button.h"
#include "navigator.h"

#include <QClipboard>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace kiv {

namespace {

// A tappable block: the label over a value shown as JSON text.
class JsonBlock : public QWidget
{
public:
    // Takes its text at construction; a new value needs a new block, which build makes on every
    // rebuild.
    JsonBlock(QString label, QString value, std::function<void()> onTap)
        : m_label(std::move(label)), m_value(std::move(value)), m_onTap(std::move(onTap))
    {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setAccessibleName(m_label);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        // Width minus the 16-pixel side margins; at 320 the text wraps in 288.
        const double w = std::max(1, width - 32);
        const QRectF r = QFontMetricsF(valueFont())
                             .boundingRect(QRectF(0, 0, w, 1e6), Qt::TextWrapAnywhere | Qt::AlignLeft, m_value);
        // 14 of top padding, a 22-pixel label line, 6 of gap, the wrapped value, then 14 of bottom
        // padding.
        return int(std::ceil(14 + 22 + 6 + r.height() + 14));
    }
    QSize sizeHint() const override { return QSize(320, heightForWidth(320)); }
    const QString &value() const { return m_value; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const AppColors c = AppColors::of(this);
        QPainter p(this);
        if (m_down) {
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(c.pressed);
            p.drawRect(rect());
        }
        QFont label(QString::fromLatin1(kFontFamily));
        label.setPixelSize(16);
        p.setFont(label);
        p.setPen(c.textPrimary);
        // The label is a single line, so a long label is cut rather than making the block taller.
        p.drawText(QRectF(16, 14, width() - 32, 22), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, m_label);
        p.setFont(valueFont());
        p.setPen(c.textSecondary);
        p.drawText(QRectF(16, 14 + 22 + 6, width() - 32, height() - 42), Qt::TextWrapAnywhere | Qt::AlignLeft, m_value);
    }
    void mousePressEvent(QMouseEvent *e) override
    {
        // Only the left button arms a tap.
        m_down = e->button() == Qt::LeftButton;
        update();
    }
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        // A release outside the block cancels the tap.
        const bool tap = m_down && rect().contains(e->position().toPoint());
        m_down = false;
        update();
        if (tap && m_onTap)
            m_onTap();
    }
    void keyPressEvent(QKeyEvent *e) override
    {
        // Return or Space fire the same action as a tap, for keyboard focus.
        if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Space) && m_onTap)
            m_onTap();
        else
            QWidget::keyPressEvent(e);
    }

private:
    static QFont valueFont() { return monoFont(12); }
    QString m_label;
    QString m_value;
    std::function<void()> m_onTap;
    bool m_down = false;
};

// An unknown key shows as itself, so a network missing from the table still shows its raw name.
QString labelOf(const OptionTable &table, const QString &key)
{
    for (const auto &[k, label] : table) {
        if (k == key)
            return label;
    }
    return key;
}

} // namespace

ServerEditorScreen::ServerEditorScreen(AppController *app, QString subscriptionId, Server server, QWidget *parent)
    : QWidget(parent), m_app(app), m_subscriptionId(std::move(subscriptionId)), m_server(std::move(server)),
      m_edit(m_server)
{
    setObjectName(QStringLiteral("ServerEditorScreen"));
    // Hidden until the first change; saving runs as a detached coroutine.
    m_done = new TextButton(
        L::tr("Готово"), [this] { fireAndForget(_save(), "server edit"); }, this);
    m_done->setObjectName(QStringLiteral("done"));
    m_done->setVisible(false);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    useThinScrollBar(m_scroll);
    m_scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(m_scroll);
    build();
}

void ServerEditorScreen::schedule()
{
    // Several changes before the timer fires lead to one rebuild.
    if (m_pending)
        return;
    m_pending = true;
    // Never rebuilt under the tap that is still running.
    QTimer::singleShot(0, this, [this] {
        // flush may already have rebuilt, and build clears the flag, so this timer then does
        // nothing.
        if (m_pending)
            build();
    });
}

void ServerEditorScreen::flush()
{
    if (m_pending)
        build();
}

void ServerEditorScreen::_change(const std::function<void()> &action)
{
    // Applied before the rebuild so that the new page reads the changed copy.
    action();
    m_edit.dirty = true;
    m_done->setVisible(true);
    schedule();
}

void ServerEditorScreen::build()
{
    m_pending = false;
    // The position is carried over to the new page so a rebuild does not jump to the top.
    const int scrolled = m_scroll->verticalScrollBar()->value();
    auto *page = new QWidget;
    page->setAutoFillBackground(false);
    auto *box = new QVBoxLayout(page);
    box->setContentsMargins(20, 12, 20, 24);
    box->setSpacing(0);
    auto title = [&](const QString &text) {
        box->addSpacing(20);
        box->addWidget(new SectionTitle(text));
        box->addSpacing(8);
    };
    // Reading through these views can add empty "streamSettings" and "settings" objects to the
    // copy, and the whole-outbound block below shows them.
    ServerEdit &e = m_edit;

    {
        SettingRowSpec spec;
        spec.title = L::tr("Протокол");
        spec.value = protocolDisplayName(m_server.protocol());
        auto *row = new SettingRow(spec);
        row->setObjectName(spec.title);
        box->addWidget(new RowGroup({row}));
    }

    title(L::tr("Настройки протокола"));
    auto *proto = new RowGroup;
    proto->addRow(textLine(L::tr("Имя"), e.name, [this](QString v) { m_edit.name = v; }));
    // Address and port rows exist only when a peer entry exists.
    if (const Json *peer = e.peer()) {
        const QString address = ServerEdit::textAt(peer, "address");
        const QString port = ServerEdit::textAt(e.peer(), "port");
        proto->addRow(textLine(L::tr("Адрес сервера"), address, [this](QString v) {
            if (Json *p = m_edit.peerW())
                (*p)["address"] = v.toStdString();
        }));
        proto->addRow(textLine(L::tr("Порт"), port, [this](QString v) { m_edit.setPort(v); }));
    }
    // The UUID row appears only when the first user has an "id" key; it is masked as a secret.
    if (ServerEdit::has(e.user(), "id")) {
        proto->addRow(textLine(
            QStringLiteral("UUID"), ServerEdit::textAt(e.user(), "id"),
            [this](QString v) {
                if (Json *u = m_edit.userW())
                    (*u)["id"] = v.toStdString();
            },
            std::nullopt, true));
    }
    if (ServerEdit::has(e.peer(), "password")) {
        proto->addRow(textLine(
            L::tr("Пароль"), ServerEdit::textAt(e.peer(), "password"),
            [this](QString v) {
                if (Json *p = m_edit.peerW())
                    (*p)["password"] = v.toStdString();
            },
            std::nullopt, true));
    }
    if (ServerEdit::has(e.peer(), "method")) {
        proto->addRow(textLine(L::tr("Шифрование"), ServerEdit::textAt(e.peer(), "method"), [this](QString v) {
            if (Json *p = m_edit.peerW())
                (*p)["method"] = v.toStdString();
        }));
    }
    // The flow choice is only offered for vless with a user entry.
    if (ServerEdit::textAt(&e.outbound, "protocol") == QLatin1String("vless") && e.user()) {
        proto->addRow(
            pickLine(L::tr("Поток"), ServerEdit::flows(), ServerEdit::textAt(e.user(), "flow"), [this](QString v) {
                if (Json *u = m_edit.userW())
                    (*u)["flow"] = v.toStdString();
            }));
    }
    box->addWidget(proto);

    title(L::tr("Сеть"));
    auto *netGroup = new RowGroup;
    const QString network = e.network();
    // Changing the network writes only "network"; the old network's settings object stays in the
    // JSON.
    netGroup->addRow(pickLine(L::tr("Сеть"), ServerEdit::networks(), network,
                              [this](QString v) { m_edit.streamW()["network"] = v.toStdString(); }));
    if (network == QLatin1String("tcp")) {
        QString type;
        if (const Json *n = e.net()) {
            const auto h = n->find("header");
            if (h != n->end() && h->is_object())
                type = ServerEdit::textAt(&*h, "type");
        }
        netGroup->addRow(pickLine(QStringLiteral("Header type"), ServerEdit::headerTypes(),
                                  type.isEmpty() ? QStringLiteral("none") : type, [this](QString v) {
                                      Json header = Json::object();
                                      header["type"] = v.toStdString();
                                      m_edit.netW()["header"] = std::move(header);
                                  }));
    }
    if (network == QLatin1String("ws") || network == QLatin1String("httpupgrade") ||
        network == QLatin1String("xhttp") || network == QLatin1String("h2")) {
        netGroup->addRow(textLine(L::tr("Хост"), ServerEdit::textAt(e.net(), "host"),
                                  [this](QString v) { m_edit.netW()["host"] = v.toStdString(); }));
        netGroup->addRow(textLine(L::tr("Путь"), ServerEdit::textAt(e.net(), "path"),
                                  [this](QString v) { m_edit.netW()["path"] = v.toStdString(); }));
    }
    if (network == QLatin1String("grpc")) {
        netGroup->addRow(textLine(L::tr("Имя сервиса"), ServerEdit::textAt(e.net(), "serviceName"),
                                  [this](QString v) { m_edit.netW()["serviceName"] = v.toStdString(); }));
    }
    if (network == QLatin1String("xhttp")) {
        const QString mode = ServerEdit::textAt(e.net(), "mode");
        // An absent mode is shown as "auto" but is not written unless picked.
        netGroup->addRow(pickLine(L::tr("Режим XHTTP"), ServerEdit::xhttpModes(),
                                  mode.isEmpty() ? QStringLiteral("auto") : mode,
                                  [this](QString v) { m_edit.netW()["mode"] = v.toStdString(); }));
    }
    {
        std::optional<Json> mask;
        // The block is built from a copy of "finalmask" when it is present. An empty answer
        // removes the key.
        if (const Json *s = e.stream(); s && s->contains("finalmask"))
            mask = s->at("finalmask");
        netGroup->addRow(jsonBlock(QStringLiteral("FinalMask"), mask, [this](std::optional<Json> v) {
            if (v)
                m_edit.streamW()["finalmask"] = std::move(*v);
            else
                m_edit.streamW().erase("finalmask");
        }));
    }
    box->addWidget(netGroup);

    title(L::tr("Шифрование"));
    auto *sec = new RowGroup;
    const QString security = e.security();
    sec->addRow(pickLine(QStringLiteral("TLS"), ServerEdit::securities(), security,
                         [this](QString v) { m_edit.streamW()["security"] = v.toStdString(); }));
    // With security "none" the TLS lines are skipped, which keeps tls() from creating a
    // "noneSettings" object.
    if (security != QLatin1String("none")) {
        const QString print = ServerEdit::textAt(e.tls(), "fingerprint");
        // An empty fingerprint is shown as "chrome" without being written.
        sec->addRow(pickLine(L::tr("Отпечаток"), ServerEdit::prints(),
                             print.isEmpty() ? QStringLiteral("chrome") : print,
                             [this](QString v) { m_edit.tlsW()["fingerprint"] = v.toStdString(); }));
        sec->addRow(textLine(L::tr("Имя сервера"), ServerEdit::textAt(e.tls(), "serverName"),
                             [this](QString v) { m_edit.tlsW()["serverName"] = v.toStdString(); }));
    }
    if (security == QLatin1String("tls")) {
        sec->addRow(textLine(
            QStringLiteral("ALPN"), e.alpn(), [this](QString v) { m_edit.setAlpn(v); }, QStringLiteral("h2,http/1.1")));
        bool insecure = false;
        if (const Json *t = e.tls()) {
            const auto it = t->find("allowInsecure");
            insecure = it != t->end() && it->is_boolean() && it->get<bool>();
        }
        auto *sw = new SwitchRow(L::tr("Разрешить небезопасный"), L::tr("Не проверять сертификат"), insecure,
                                 [this](bool on) { _change([this, on] { m_edit.tlsW()["allowInsecure"] = on; }); });
        sw->setObjectName(QStringLiteral("allowInsecure"));
        sec->addRow(sw);
    }
    if (security == QLatin1String("reality")) {
        const std::pair<const char *, QString> keys[] = {{"publicKey", L::tr("Публичный ключ")},
                                                         {"shortId", QStringLiteral("Short ID")},
                                                         {"spiderX", QStringLiteral("SpiderX")},
                                                         {"mldsa65Verify", QStringLiteral("mldsa65Verify")}};
        for (const auto &[key, label] : keys) {
            const std::string k = key;
            // The key is captured as a std::string for the setter.
            sec->addRow(textLine(label, ServerEdit::textAt(e.tls(), key), [this, k](QString v) {
                // Only "mldsa65Verify" is removed when left empty; the other Reality fields store
                // an empty string.
                if (k == "mldsa65Verify" && v.isEmpty())
                    m_edit.tlsW().erase(k);
                else
                    m_edit.tlsW()[k] = v.toStdString();
            }));
        }
    }
    box->addWidget(sec);

    title(L::tr("Для опытных"));
    auto *adv = new RowGroup;
    // The preview masks credentials, but the prompt opens with the full text.
    adv->addRow(jsonBlock(
        L::tr("Весь выход (outbound)"), e.outbound,
        [this](std::optional<Json> v) {
            // Only a JSON object replaces the outbound. Other answers change nothing in the copy,
            // though _change still marks it dirty.
            if (v && v->is_object())
                m_edit.outbound = std::move(*v);
        },
        true));
    {
        SettingRowSpec spec;
        spec.title = L::tr("Скопировать исходную ссылку");
        spec.onTap = [this] { copySource(); };
        auto *row = new SettingRow(spec);
        row->setObjectName(QStringLiteral("copySource"));
        adv->addRow(row);
    }
    // Reset is offered only for a server that has a custom id.
    if (m_server.customId()) {
        SettingRowSpec spec;
        spec.title = L::tr("Вернуть настройки из подписки");
        spec.destructive = true;
        spec.onTap = [this] { fireAndForget(reset(), "server edit reset"); };
        auto *row = new SettingRow(spec);
        row->setObjectName(QStringLiteral("reset"));
        adv->addRow(row);
    }
    box->addWidget(adv);
    box->addStretch(1);

    // The new page replaces the old one, which is hidden and deleted later, not at once, so events
    // already queued for its rows still reach a live object.
    QWidget *old = m_scroll->takeWidget();
    m_scroll->setWidget(page);
    // The scroll area fills its widget with the palette; the page's own background shows instead.
    page->setAutoFillBackground(false);
    m_page = page;
    if (old) {
        old->hide();
        old->deleteLater();
    }
    m_scroll->verticalScrollBar()->setValue(scrolled);
}

QWidget *ServerEditorScreen::textLine(const QString &label, const QString &current, std::function<void(QString)> set,
                                      std::optional<QString> hint, bool secret)
{
    SettingRowSpec spec;
    spec.title = label;
    // Secret lines show only the mask or "Не задано", never the value.
    spec.value = secret ? shownSecret(current) : shownText(current, hint);
    // The tap captures the value as built. A rebuild after each change makes the next tap see the
    // new value.
    spec.onTap = [this, label, current, hint, set] {
        fireAndForget(askLine(label, current, hint, set), "editor line");
    };
    auto *row = new SettingRow(spec);
    // The label doubles as the row's object name.
    row->setObjectName(label);
    return row;
}

QWidget *ServerEditorScreen::pickLine(const QString &label, const OptionTable &table, const QString &current,
                                      std::function<void(QString)> set)
{
    SettingRowSpec spec;
    spec.title = label;
    spec.value = labelOf(table, current);
    spec.onTap = [this, label, table, current, set] {
        fireAndForget(pickFor(label, table, current, set), "editor choice");
    };
    auto *row = new SettingRow(spec);
    row->setObjectName(label);
    return row;
}

QWidget *ServerEditorScreen::jsonBlock(const QString &label, std::optional<Json> value,
                                       std::function<void(std::optional<Json>)> set, bool masked)
{
    // full is what the prompt starts with. shown is the block's text: masked for the outbound, and
    // "Не задано" when there is no value, in which case the prompt starts empty.
    const QString full = value ? jsonText(*value) : QString();
    const QString shown = value ? (masked ? jsonText(maskedOutbound(*value)) : full) : L::tr("Не задано");
    auto *block = new JsonBlock(label, shown,
                                [this, label, full, set] { fireAndForget(askJson(label, full, set), "editor JSON"); });
    block->setObjectName(label);
    return block;
}

QCoro::Task<> ServerEditorScreen::askLine(QString label, QString current, std::optional<QString> hint,
                                          std::function<void(QString)> set)
{
    // The screen can be closed while the prompt is open, so nothing is applied then.
    QPointer<ServerEditorScreen> self(this);
    AskTextOptions options;
    options.hint = hint;
    options.initial = current;
    const std::optional<QString> answer = co_await askText(this, label, options);
    if (!self || !answer)
        co_return;
    // The answer is trimmed. Even an unchanged answer marks the copy dirty.
    _change([&] { set(answer->trimmed()); });
}

QCoro::Task<> ServerEditorScreen::pickFor(QString label, OptionTable table, QString current,
                                          std::function<void(QString)> set)
{
    QPointer<ServerEditorScreen> self(this);
    const std::optional<QString> chosen = co_await pickOption<QString>(this, label, table, current);
    if (!self || !chosen)
        co_return;
    _change([&] { set(*chosen); });
}

QCoro::Task<> ServerEditorScreen::askJson(QString label, QString current, std::function<void(std::optional<Json>)> set)
{
    QPointer<ServerEditorScreen> self(this);
    AskTextOptions options;
    options.hint = QStringLiteral("{ }");
    options.initial = current;
    options.multiline = true;
    const std::optional<QString> answer = co_await askText(this, label, options);
    if (!self || !answer)
        co_return;
    const QString text = answer->trimmed();
    // An empty answer passes none, which the setter treats as removing the value.
    if (text.isEmpty()) {
        _change([&] { set(std::nullopt); });
        co_return;
    }
    Json parsed = parseJson(text.toStdString());
    // Text that does not parse only shows a toast; the copy and its dirty flag stay as they were.
    if (parsed.is_discarded()) {
        toast(this, L::tr("Это не JSON: проверьте скобки и кавычки"), true);
        co_return;
    }
    _change([&] { set(std::move(parsed)); });
}

void ServerEditorScreen::copySource()
{
    if (auto *clip = QGuiApplication::clipboard())
        clip->setText(m_server.sourceText());
    toast(this, L::tr("Ссылка скопирована"));
}

QCoro::Task<> ServerEditorScreen::_save()
{
    QPointer<ServerEditorScreen> self(this);
    QPointer<AppController> app(m_app);
    try {
        // The working copy's outbound and name are what gets saved. A thrown error is shown as a
        // toast and the page stays open.
        co_await app->saveServerEdit(m_subscriptionId, m_server, m_edit.outbound, m_edit.name);
    } catch (const std::exception &e) {
        if (self)
            toast(this, failureText(e), true);
        co_return;
    }
    if (!self)
        co_return;
    // The page is closed only after a successful save, while it still exists.
    toast(this, L::tr("Сохранено"));
    if (auto *nav = Navigator::of(this))
        nav->popPage(this);
}

QCoro::Task<> ServerEditorScreen::reset()
{
    QPointer<ServerEditorScreen> self(this);
    QPointer<AppController> app(m_app);
    try {
        // On success the page closes without a toast; a thrown error is shown and the page stays
        // open.
        co_await app->resetServerEdit(m_subscriptionId, m_server);
    } catch (const std::exception &e) {
        if (self)
            toast(this, failureText(e), true);
        co_return;
    }
    if (!self)
        co_return;
    if (auto *nav = Navigator::of(this))
        nav->popPage(this);
}

QCoro::Task<> openServerEditor(QWidget *place, AppController *app, QString subscriptionId, Server server)
{
    Navigator *nav = Navigator::of(place);
    // Falls back to the current navigator; with none at all the editor is not opened.
    if (!nav)
        nav = Navigator::current();
    if (!nav)
        co_return;
    auto *page = new ServerEditorScreen(app, std::move(subscriptionId), std::move(server));
    const auto result = nav->open(page, L::tr("Настройки сервера"));
    // The page's Done button is placed among the frame's actions, so it shows in the page header.
    if (PageFrame *frame = nav->frameOf(page))
        frame->addAction(page->doneButton());
    // The task ends when the page's result is done.
    if (!result->isDone())
        co_await qCoro(result.get(), &PageResult::done);
}

} // namespace kiv
