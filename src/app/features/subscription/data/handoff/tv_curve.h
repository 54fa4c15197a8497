#pragma once
// The P-256 arithmetic of the hand-off key exchange, on encoded values: points
// travel as 65-byte uncompressed encodings (0x04, X, Y), scalars as TvScalar.
// The curve, G, n and the fixed points M and N are made once and kept.
#include "features/subscription/data/handoff/tv_scalar.h"

#include <QByteArray>

#include <optional>

namespace kiv {

class TvCurve
{
public:
    // The fixed points M and N of RFC 9382 for P-256, uncompressed.
    static const QByteArray &m();
    static const QByteArray &n();
    // The group order n, 32 big-endian bytes.
    static const QByteArray &order();

    // Big-endian bytes of any length, reduced modulo n.
    static TvScalar reduce(const QByteArray &be);

    // The point of an uncompressed encoding: exactly 65 bytes, first byte 0x04,
    // on the curve (never the point at infinity). Compressed and hybrid forms
    // are refused. Gives the encoding back, or none.
    static std::optional<QByteArray> point(const QByteArray &encoded);

    // x·G + w·P, encoded; none when P is not a valid point or the sum is the
    // point at infinity.
    static std::optional<QByteArray> share(const TvScalar &x, const TvScalar &w, const QByteArray &p);

    // x·(peer − w·P), encoded; none when it is the point at infinity or an
    // input is not a valid point.
    static std::optional<QByteArray> shared(const TvScalar &x, const QByteArray &peer, const TvScalar &w,
                                            const QByteArray &p);
};

} // namespace kiv
