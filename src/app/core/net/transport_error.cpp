/*
 * Gives each transport failure kind a fixed name and joins it with the message for what().
 */
#include "core/net/transport_error.h"

namespace kiv::net {

TransportError::TransportError(TransportErrorKind kind, QString message, int curlCode, int osErrno)
    : m_kind(kind), m_message(std::move(message)), m_curlCode(curlCode), m_osErrno(osErrno)
{
    // Built once here, so the pointer what() returns lives as long as the error; a Refused error
    // reads "refused: " followed by the message.
    m_what = QByteArray(transportErrorKindName(kind)) + ": " + m_message.toUtf8();
}

const char *transportErrorKindName(TransportErrorKind kind)
{
    switch (kind) {
    case TransportErrorKind::NameResolution: return "name resolution";
    case TransportErrorKind::ConnectTimeout: return "connect time-out";
    case TransportErrorKind::ReceiveTimeout: return "receive time-out";
    case TransportErrorKind::Tls: return "tls";
    case TransportErrorKind::Refused: return "refused";
    case TransportErrorKind::BodyTooLarge: return "body too large";
    case TransportErrorKind::Cancelled: return "cancelled";
    case TransportErrorKind::Other: break;
    }
    // Other, and any value outside the enum, falls through to this name.
    return "transport";
}

} // namespace kiv::net
