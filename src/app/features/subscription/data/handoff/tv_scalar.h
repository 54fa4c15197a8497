#pragma once
// A scalar of the P-256 group: an integer below the group order n, held as 32
// big-endian bytes. The memory is wiped when the value goes away, since most
// scalars here are secrets.
#include <QByteArray>

#include <array>
#include <cstdint>

namespace kiv {

class TvScalar
{
public:
    TvScalar() { m_bytes.fill(0); }
    TvScalar(const TvScalar &other) = default;
    TvScalar &operator=(const TvScalar &other) = default;
    ~TvScalar();

    // The value of exactly 32 big-endian bytes, or zero when `be` has another
    // length or is not below n.
    static TvScalar fromBytes(const QByteArray &be);

    // 32 bytes, big-endian, zero-padded.
    QByteArray bytes() const;
    const std::array<std::uint8_t, 32> &raw() const { return m_bytes; }
    bool isZero() const;

    // Constant-time equality.
    bool operator==(const TvScalar &other) const;

private:
    friend class TvCurve;
    std::array<std::uint8_t, 32> m_bytes;
};

} // namespace kiv
