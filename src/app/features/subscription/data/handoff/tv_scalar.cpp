/*
 * Holds P-256 scalars in fixed 32-byte arrays and turns out-of-range input into zero. Tests and
 * comparisons do not branch on the bytes. TvCurve writes reduced values straight into the array as
 * a friend.
 */
#include "features/subscription/data/handoff/tv_scalar.h"

#include "core/crypto/digest.h"
#include "features/subscription/data/handoff/tv_curve.h"

#include <algorithm>

namespace kiv {

TvScalar::~TvScalar()
{
    // Not through OpenSSL: a scalar may outlive, or never need, the library.
    crypto::wipe(m_bytes.data(), m_bytes.size());
}

TvScalar TvScalar::fromBytes(const QByteArray &be)
{
    TvScalar s;
    // Zero doubles as the failure value, so callers check isZero. A value equal to n is also not
    // less and gives zero.
    if (be.size() != 32)
        return s;
    const QByteArray &n = TvCurve::order();
    // Same length, big-endian: the byte order is the numeric order.
    if (std::lexicographical_compare(reinterpret_cast<const std::uint8_t *>(be.constData()),
                                     reinterpret_cast<const std::uint8_t *>(be.constData()) + 32,
                                     reinterpret_cast<const std::uint8_t *>(n.constData()),
                                     reinterpret_cast<const std::uint8_t *>(n.constData()) + 32))
        std::copy_n(reinterpret_cast<const std::uint8_t *>(be.constData()), 32, s.m_bytes.begin());
    return s;
}

QByteArray TvScalar::bytes() const
{
    return QByteArray(reinterpret_cast<const char *>(m_bytes.data()), qsizetype(m_bytes.size()));
}

bool TvScalar::isZero() const
{
    std::uint8_t acc = 0;
    // ORs every byte without an early exit, so the time spent does not depend on where a non-zero
    // byte sits.
    for (std::uint8_t b : m_bytes)
        acc |= b;
    return acc == 0;
}

bool TvScalar::operator==(const TvScalar &other) const
{
    return crypto::constantTimeEqual(
        QByteArrayView(reinterpret_cast<const char *>(m_bytes.data()), qsizetype(m_bytes.size())),
        QByteArrayView(reinterpret_cast<const char *>(other.m_bytes.data()), qsizetype(other.m_bytes.size())));
}

} // namespace kiv
