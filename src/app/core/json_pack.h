#pragma once
// A compact form of a JSON value (MessagePack) for values held by the
// thousand, such as each server's outbound. Keys keep their order.
#include "core/json.h"

#include <QStringView>
#include <QVarLengthArray>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace kiv {

std::vector<std::uint8_t> packJson(const Json &value);
// Unreadable bytes give a discarded value.
Json unpackJson(const std::vector<std::uint8_t> &bytes);

// Bytes written by packJson or PackWriter.
struct PackedJson
{
    std::vector<std::uint8_t> bytes;
    // The value is an object whose (first) "mihomo" member is an object.
    bool mihomoMember = false;
};

// The head of one packed value: what it is and its number, bits or length.
// The caller reads what follows (a text's bytes, a container's members).
struct PackedHead
{
    enum Kind : std::uint8_t { Null, False, True, Unsigned, Signed, Float32, Float64, Text, Array, Map, Binary };
    Kind kind = Null;
    // Unsigned: the number; Signed: its bits, sign-extended; floats: their
    // bits; texts, containers and binaries: their length or member count.
    std::uint64_t n = 0;
};

// Reads the head at `p` and moves past it; false when the bytes end first
// or the byte starts no value.
inline bool readPackedHead(const std::uint8_t *&p, const std::uint8_t *end, PackedHead &head)
{
    if (p == end)
        return false;
    const unsigned b = *p++;
    const auto big = [&](int bytes) {
        if (end - p < bytes)
            return false;
        std::uint64_t v = 0;
        for (int i = 0; i < bytes; ++i)
            v = (v << 8) | *p++;
        head.n = v;
        return true;
    };
    const auto is = [&](PackedHead::Kind kind, std::uint64_t n) {
        head.kind = kind;
        head.n = n;
        return true;
    };
    if (b < 0x80)
        return is(PackedHead::Unsigned, b);
    if (b >= 0xe0)
        return is(PackedHead::Signed, std::uint64_t(std::int64_t(std::int8_t(b))));
    if ((b & 0xe0) == 0xa0)
        return is(PackedHead::Text, b & 0x1f);
    if ((b & 0xf0) == 0x90)
        return is(PackedHead::Array, b & 0x0f);
    if ((b & 0xf0) == 0x80)
        return is(PackedHead::Map, b & 0x0f);
    switch (b) {
    case 0xc0:
        return is(PackedHead::Null, 0);
    case 0xc2:
        return is(PackedHead::False, 0);
    case 0xc3:
        return is(PackedHead::True, 0);
    case 0xcc:
    case 0xcd:
    case 0xce:
    case 0xcf:
        head.kind = PackedHead::Unsigned;
        return big(1 << (b - 0xcc));
    case 0xd0:
    case 0xd1:
    case 0xd2:
    case 0xd3: {
        const int bytes = 1 << (b - 0xd0);
        if (!big(bytes))
            return false;
        // Sign-extend from the written width.
        const int shift = 64 - 8 * bytes;
        return is(PackedHead::Signed, std::uint64_t(std::int64_t(head.n << shift) >> shift));
    }
    case 0xca:
        head.kind = PackedHead::Float32;
        return big(4);
    case 0xcb:
        head.kind = PackedHead::Float64;
        return big(8);
    case 0xd9:
    case 0xda:
    case 0xdb:
        head.kind = PackedHead::Text;
        return big(1 << (b - 0xd9));
    case 0xdc:
    case 0xdd:
        head.kind = PackedHead::Array;
        return big(2 << (b - 0xdc));
    case 0xde:
    case 0xdf:
        head.kind = PackedHead::Map;
        return big(2 << (b - 0xde));
    case 0xc4:
    case 0xc5:
    case 0xc6:
        head.kind = PackedHead::Binary;
        return big(1 << (b - 0xc4));
    default:
        return false;
    }
}

// A growing byte buffer that starts on the stack.
class PackBuffer
{
public:
    PackBuffer() = default;
    PackBuffer(const PackBuffer &) = delete;
    PackBuffer &operator=(const PackBuffer &) = delete;

    // Room for `n` more bytes at the end; written bytes are kept with advance().
    std::uint8_t *room(std::size_t n)
    {
        if (std::size_t(m_end - m_p) < n)
            grow(n);
        return m_p;
    }
    void advance(std::uint8_t *to) { m_p = to; }
    void push_back(std::uint8_t b) { *room(1) = b, ++m_p; }
    void append(const std::uint8_t *bytes, std::size_t n)
    {
        if (n > 0)
            std::memcpy(room(n), bytes, n);
        m_p += n;
    }
    void truncate(std::size_t n) { m_p = m_begin + n; }
    std::size_t size() const { return std::size_t(m_p - m_begin); }
    const std::uint8_t *data() const { return m_begin; }
    std::uint8_t *data() { return m_begin; }

private:
    void grow(std::size_t n);

    std::uint8_t m_local[768];
    std::unique_ptr<std::uint8_t[]> m_heap;
    std::uint8_t *m_begin = m_local;
    std::uint8_t *m_p = m_local;
    std::uint8_t *m_end = m_local + sizeof m_local;
};

// Writes a value piece by piece, without building it first: the bytes are
// those packJson gives for the same value. Containers count their members
// when they end; keys go in as given, so each key of an object goes in once.
class PackWriter
{
public:
    void beginObject() { open(true); }
    void beginArray() { open(false); }
    void end();
    // The key of the next object member.
    void key(std::string_view k)
    {
        ++m_open[m_depth - 1].count;
        text(k);
    }
    // A key written in the code: its header and length are known here.
    template <std::size_t N> void key(const char (&k)[N])
    {
        ++m_open[m_depth - 1].count;
        literal(k);
    }
    void string(std::string_view s)
    {
        item();
        text(s);
    }
    template <std::size_t N> void string(const char (&s)[N])
    {
        item();
        literal(s);
    }
    // The UTF-8 form of the text, as QString::toUtf8 gives it.
    void string(QStringView s);
    void integer(std::int64_t i)
    {
        item();
        if (i >= 0 && i < 0x80)
            m_out.push_back(std::uint8_t(i));
        else
            wideInteger(i);
    }
    void boolean(bool b)
    {
        item();
        m_out.push_back(b ? 0xc3 : 0xc2);
    }
    void null()
    {
        item();
        m_out.push_back(0xc0);
    }
    void value(const Json &v);

    std::size_t size() const { return m_out.size(); }
    const std::uint8_t *data() const { return m_out.data(); }
    std::vector<std::uint8_t> take() const { return std::vector<std::uint8_t>(data(), data() + size()); }

private:
    struct Open
    {
        std::size_t at;
        std::size_t count;
        bool object;
    };
    void open(bool object)
    {
        item();
        if (m_depth == m_open.size())
            m_open.append({});
        m_open[m_depth++] = {m_out.size(), 0, object};
        m_out.push_back(0);
    }
    void text(std::string_view s);
    template <std::size_t N> void literal(const char (&s)[N])
    {
        static_assert(N >= 1 && N - 1 < 32);
        std::uint8_t *o = m_out.room(N);
        o[0] = std::uint8_t(0xa0 | (N - 1));
        std::memcpy(o + 1, s, N - 1);
        m_out.advance(o + N);
    }
    void wideInteger(std::int64_t i);
    // A value in an array counts as a member; one in an object was counted by its key.
    void item()
    {
        if (m_depth > 0 && !m_open[m_depth - 1].object)
            ++m_open[m_depth - 1].count;
    }

    PackBuffer m_out;
    // The containers still open, innermost last.
    QVarLengthArray<Open, 12> m_open;
    qsizetype m_depth = 0;
};

} // namespace kiv
