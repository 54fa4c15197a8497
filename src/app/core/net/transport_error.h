#pragma once
// A request that produced no HTTP response. The kinds are the ones callers
// act on differently (retry, other route, which message to show).
#include <QByteArray>
#include <QString>

#include <exception>

namespace kiv::net {

enum class TransportErrorKind {
    NameResolution, // the host name could not be resolved
    ConnectTimeout, // no connection (TCP and TLS) within the connect time-out
    ReceiveTimeout, // connected, but the server went silent for too long
    Tls,            // handshake failed or the certificate was rejected
    Refused,        // the port is closed
    BodyTooLarge,   // the body went over the request's cap
    Cancelled,      // cancelled by the caller or the client went away
    Other,          // dropped connections, bad URLs, unsupported redirects...
};

class TransportError : public std::exception
{
public:
    TransportError(TransportErrorKind kind, QString message, int curlCode = 0, int osErrno = 0);

    TransportErrorKind kind() const { return m_kind; }
    // libcurl's own description; may name the host, never the full URL.
    const QString &message() const { return m_message; }
    int curlCode() const { return m_curlCode; }
    int osErrno() const { return m_osErrno; }

    bool isTimeout() const
    {
        return m_kind == TransportErrorKind::ConnectTimeout || m_kind == TransportErrorKind::ReceiveTimeout;
    }

    const char *what() const noexcept override { return m_what.constData(); }

private:
    TransportErrorKind m_kind;
    QString m_message;
    int m_curlCode;
    int m_osErrno;
    QByteArray m_what;
};

const char *transportErrorKindName(TransportErrorKind kind);

} // namespace kiv::net
