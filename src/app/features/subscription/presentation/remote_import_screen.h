#pragma once
// The page that receives a subscription link or a whole backup from another
// device: a one-time code and its QR code, a relay mailbox polled every 2 s,
// and a small endpoint on the local network for senders that scanned the code.
#include "core/json.h"
#include "features/subscription/data/handoff/lan_endpoint.h"
#include "features/subscription/data/handoff/tv_offer.h"

#include <QCoro/QCoroTask>

#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace kiv {

class AppController;
class Clock;

struct RemoteImportOptions
{
    // The address offered to senders on the local network; none: the
    // device's own private address (see localIp).
    std::function<std::optional<QString>()> localAddress;
    LanEndpoint::Limits limits;
};

class RemoteImportScreen : public QWidget
{
    Q_OBJECT
public:
    RemoteImportScreen(AppController *app, bool migration, RemoteImportOptions options = {}, QWidget *parent = nullptr);
    ~RemoteImportScreen() override;

    bool migration() const { return m_migration; }
    const std::optional<TvOffer> &offer() const { return m_offer; }
    const std::optional<QString> &mailboxKey() const { return m_mailboxKey; }
    const std::optional<QString> &lanUrl() const { return m_lanUrl; }
    const std::optional<QString> &errorText() const { return m_errorText; }
    const std::optional<QString> &notice() const { return m_notice; }
    // The text the QR code carries, empty without an offer.
    QString qrText() const;

    // The local endpoint's request handler, called when a request's head is
    // in; what it gives answers once the body is in.
    LanEndpoint::Responder _handle(const LanRequest &head);

    // The two pages the web form serves.
    static QByteArray formPage();
    static QByteArray donePage();

Q_SIGNALS:
    void stateChanged();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    class Body;

    void _start();
    QCoro::Task<> _newCode();
    QCoro::Task<> _check();
    QCoro::Task<> _accept(TvOffer offer, Json reply);
    QCoro::Task<> _add(QString link, QString device);
    QCoro::Task<> _restore(QString backup, QString device);
    LanEndpoint::Responder _handleSecure(const LanRequest &head);
    static QCoro::Task<> _every(QPointer<RemoteImportScreen> self, std::shared_ptr<Clock> clock, qint64 ms, bool poll);
    bool isCurrent(quint64 serial) const { return m_offer && m_serial == serial; }
    void closeWith(const QString &result);
    void redraw();

    QPointer<AppController> m_app;
    bool m_migration;
    RemoteImportOptions m_options;
    std::shared_ptr<Clock> m_clock;
    LanEndpoint *m_server = nullptr;
    std::optional<TvOffer> m_offer;
    quint64 m_serial = 0; // which offer is current
    std::optional<QString> m_mailboxKey;
    bool m_checking = false;
    std::optional<QString> m_lanUrl;
    std::optional<QString> m_errorText;
    std::optional<QString> m_notice;
    QByteArray m_token;
    QImage m_qr;
    Body *m_body = nullptr;
};

// Pushes the receiver: "added" after something was taken over, none when closed.
QCoro::Task<std::optional<QString>> openRemoteImport(QWidget *place, AppController *app, bool migration);

} // namespace kiv
