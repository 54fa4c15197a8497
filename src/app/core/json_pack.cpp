/*
 * Converts Json values to and from MessagePack. Packer writes a whole Json tree into a PackBuffer,
 * choosing the smallest header for every integer, text, array and map. PackWriter builds output
 * item by item: it uses Packer for single values and integers, writes texts straight into reserved
 * space, and in end() turns a container's header byte into its final form once the count is known.
 * PackBuffer keeps a write cursor and grows by moving its bytes to a larger heap block. Unpacker
 * reads the bytes back, failing on too-deep nesting, on counts beyond the remaining bytes, on
 * non-text or repeated keys, and on leftover bytes.
 */
#include "core/json_pack.h"

#include <QByteArray>

#include <algorithm>
#include <cstring>

namespace kiv {

namespace {

// The library's own writer goes through a virtual call per byte; this one
// fills a buffer, which matters when thousands of servers are read at once.
class Packer
{
public:
    explicit Packer(PackBuffer &out) : m_out(out) {}

    void value(const Json &v)
    {
        switch (v.type()) {
        case Json::value_t::null:
        case Json::value_t::discarded:
            // A discarded value, such as a failed parseJson result, is written as nil rather than
            // left out.
            byte(0xc0);
            break;
        case Json::value_t::boolean:
            byte(v.get<bool>() ? 0xc3 : 0xc2);
            break;
        case Json::value_t::number_unsigned:
            unsignedInt(v.get<std::uint64_t>());
            break;
        case Json::value_t::number_integer: {
            const std::int64_t i = v.get<std::int64_t>();
            // A non-negative signed value takes the unsigned forms, so 5 packs as the single byte
            // 0x05 whichever integer kind holds it.
            if (i >= 0)
                unsignedInt(std::uint64_t(i));
            else
                signedInt(i);
            break;
        }
        case Json::value_t::number_float: {
            // Floats are always written as 9 bytes, 0xcb followed by the double most significant
            // byte first, and are never narrowed to 4.
            byte(0xcb);
            const double d = v.get<double>();
            std::uint64_t bits;
            std::memcpy(&bits, &d, sizeof bits);
            big(bits, 8);
            break;
        }
        case Json::value_t::string:
            string(v.get_ref<const std::string &>());
            break;
        case Json::value_t::array:
            // Arrays use 0x90|n up to 15 elements, then 0xdc with a 2-byte count or 0xdd with a
            // 4-byte count; maps use the same scheme from 0x80 with 0xde and 0xdf.
            header(v.size(), 0x90, 16, 0xdc);
            for (const Json &e : v)
                value(e);
            break;
        case Json::value_t::object:
            header(v.size(), 0x80, 16, 0xde);
            for (auto it = v.begin(); it != v.end(); ++it) {
                string(it.key());
                value(it.value());
            }
            break;
        case Json::value_t::binary: {
            const auto &b = v.get_binary();
            // Binary uses 0xc4, 0xc5 or 0xc6 with a 1-, 2- or 4-byte length before the raw bytes.
            if (b.size() <= 0xff) {
                byte(0xc4);
                big(b.size(), 1);
            } else if (b.size() <= 0xffff) {
                byte(0xc5);
                big(b.size(), 2);
            } else {
                byte(0xc6);
                big(b.size(), 4);
            }
            m_out.append(b.data(), b.size());
            break;
        }
        }
    }

    void byte(unsigned b) { m_out.push_back(std::uint8_t(b)); }

    // Writes the low `bytes` bytes of v, most significant first: v=0x1234 with bytes=2 gives 0x12
    // 0x34.
    void big(std::uint64_t v, int bytes)
    {
        for (int i = bytes - 1; i >= 0; --i)
            byte(unsigned(v >> (8 * i)) & 0xff);
    }

    void unsignedInt(std::uint64_t u)
    {
        // The smallest form is chosen: 0..127 is one byte, 200 becomes 0xcc 0xc8, and 70000
        // becomes 0xce with four bytes.
        if (u < 0x80) {
            byte(unsigned(u));
        } else if (u <= 0xff) {
            byte(0xcc);
            big(u, 1);
        } else if (u <= 0xffff) {
            byte(0xcd);
            big(u, 2);
        } else if (u <= 0xffffffffu) {
            byte(0xce);
            big(u, 4);
        } else {
            byte(0xcf);
            big(u, 8);
        }
    }

    void signedInt(std::int64_t i)
    {
        // Values from -32 to -1 fit in one byte as their two's complement, so -5 is 0xfb; -100
        // becomes 0xd0 0x9c, the low byte of its 64-bit form.
        if (i >= -32) {
            byte(unsigned(std::uint8_t(i)));
        } else if (i >= INT8_MIN) {
            byte(0xd0);
            big(std::uint64_t(i), 1);
        } else if (i >= INT16_MIN) {
            byte(0xd1);
            big(std::uint64_t(i), 2);
        } else if (i >= INT32_MIN) {
            byte(0xd2);
            big(std::uint64_t(i), 4);
        } else {
            byte(0xd3);
            big(std::uint64_t(i), 8);
        }
    }

    void string(std::string_view s)
    {
        stringHeader(s.size());
        m_out.append(reinterpret_cast<const std::uint8_t *>(s.data()), s.size());
    }

    void stringHeader(std::size_t n)
    {
        // Texts use 0xa0|n below 32 bytes, otherwise 0xd9, 0xda or 0xdb with a 1-, 2- or 4-byte
        // length.
        if (n < 32) {
            byte(0xa0 | unsigned(n));
        } else if (n <= 0xff) {
            byte(0xd9);
            big(n, 1);
        } else if (n <= 0xffff) {
            byte(0xda);
            big(n, 2);
        } else {
            byte(0xdb);
            big(n, 4);
        }
    }

    void header(std::size_t n, unsigned fix, std::size_t fixLimit, unsigned wide16)
    {
        if (n < fixLimit) {
            byte(fix | unsigned(n));
        } else if (n <= 0xffff) {
            byte(wide16);
            big(n, 2);
        } else {
            byte(wide16 + 1);
            big(n, 4);
        }
    }

    PackBuffer &m_out;
};

} // namespace

std::vector<std::uint8_t> packJson(const Json &value)
{
    PackWriter w;
    w.value(value);
    return w.take();
}

void PackBuffer::grow(std::size_t n)
{
    const std::size_t used = size();
    // Grows to at least double the current capacity, or to exactly what the write needs if that is
    // more: with capacity 64 and 60 bytes used, n=10 gives 128 and n=200 gives 260. The begin and
    // cursor pointers are rebased, so a pointer taken before grow no longer points into the
    // buffer.
    const std::size_t capacity = std::max(2 * std::size_t(m_end - m_begin), used + n);
    auto bigger = std::make_unique<std::uint8_t[]>(capacity);
    std::memcpy(bigger.get(), m_begin, used);
    m_heap = std::move(bigger);
    m_begin = m_heap.get();
    m_p = m_begin + used;
    m_end = m_begin + capacity;
}

void PackWriter::end()
{
    // Closes the innermost open container; its header byte at o.at precedes the elements, and the
    // final count is written here.
    const Open o = m_open[--m_depth];
    const unsigned fix = o.object ? 0x80 : 0x90;
    // Up to 15 elements, the byte at o.at simply becomes the fixarray or fixmap header.
    if (o.count < 16) {
        m_out.data()[o.at] = std::uint8_t(fix | unsigned(o.count));
        return;
    }
    // Rare: the one-byte header grows in place.
    const bool wide = o.count > 0xffff;
    const std::size_t extra = wide ? 4 : 2;
    const std::size_t tail = m_out.size() - o.at - 1;
    // Reserves 2 or 4 more bytes and counts them as written. This may move the buffer, so `at` is
    // computed only afterwards.
    m_out.advance(m_out.room(extra) + extra);
    std::uint8_t *at = m_out.data() + o.at;
    // Shifts every element byte right to make room for the count; the ranges overlap, hence
    // memmove. Example: an array of 20 elements gets 0xdc 0x00 0x14 in front of them.
    std::memmove(at + 1 + extra, at + 1, tail);
    at[0] = std::uint8_t((o.object ? 0xde : 0xdc) + (wide ? 1 : 0));
    for (std::size_t i = 0; i < extra; ++i)
        at[1 + i] = std::uint8_t(o.count >> (8 * (extra - 1 - i)));
}

namespace {

// The header of a text of `n` bytes at `o`; the bytes written.
inline int stringHeader(std::uint8_t *o, std::size_t n)
{
    // Uses the same forms as Packer::stringHeader, written into space the caller reserved; this
    // takes at most 5 bytes. Example: n=300 gives 0xda 0x01 0x2c and returns 3.
    if (n < 32) {
        o[0] = std::uint8_t(0xa0 | n);
        return 1;
    }
    if (n <= 0xff) {
        o[0] = 0xd9;
        o[1] = std::uint8_t(n);
        return 2;
    }
    if (n <= 0xffff) {
        o[0] = 0xda;
        o[1] = std::uint8_t(n >> 8);
        o[2] = std::uint8_t(n);
        return 3;
    }
    o[0] = 0xdb;
    for (int i = 0; i < 4; ++i)
        o[1 + i] = std::uint8_t(n >> (8 * (3 - i)));
    return 5;
}

} // namespace

void PackWriter::text(std::string_view s)
{
    std::uint8_t *o = m_out.room(s.size() + 5);
    o += stringHeader(o, s.size());
    // An empty view may hold no pointer at all.
    if (!s.empty())
        std::memcpy(o, s.data(), s.size());
    m_out.advance(o + s.size());
}

void PackWriter::string(QStringView s)
{
    const char16_t *d = s.utf16();
    const std::size_t n = std::size_t(s.size());
    std::uint8_t *o = m_out.room(n + 5);
    o += stringHeader(o, n);
    for (std::size_t i = 0; i < n; ++i) {
        // The header above assumed one byte per UTF-16 unit, which holds only for ASCII. On the
        // first non-ASCII unit nothing has been committed with advance yet, so the UTF-8 form is
        // written over it from the same place.
        if (d[i] >= 0x80) {
            // As QString::toUtf8 writes it, unpaired surrogates included.
            const QByteArray utf8 = s.toUtf8();
            string(std::string_view(utf8.constData(), std::size_t(utf8.size())));
            return;
        }
        o[i] = std::uint8_t(d[i]);
    }
    m_out.advance(o + n);
    item();
}

void PackWriter::wideInteger(std::int64_t i)
{
    if (i >= 0)
        Packer(m_out).unsignedInt(std::uint64_t(i));
    else
        Packer(m_out).signedInt(i);
}

void PackWriter::value(const Json &v)
{
    item();
    Packer(m_out).value(v);
}

namespace {

// Reads what Packer writes (and the rest of MessagePack's JSON subset),
// filling objects in order without a key search per member.
class Unpacker
{
public:
    Unpacker(const std::uint8_t *p, const std::uint8_t *end) : m_p(p), m_end(end) {}

    bool value(Json &out, int depth)
    {
        PackedHead head;
        // The payload is read from m_p right after the head, so readPackedHead leaves m_p past it.
        // Any value nested deeper than kJsonMaxDepth fails.
        if (depth > kJsonMaxDepth || !readPackedHead(m_p, m_end, head))
            return false;
        switch (head.kind) {
        case PackedHead::Null:
            out = nullptr;
            return true;
        case PackedHead::False:
            out = false;
            return true;
        case PackedHead::True:
            out = true;
            return true;
        case PackedHead::Unsigned:
            out = head.n;
            return true;
        case PackedHead::Signed:
            out = std::int64_t(head.n);
            return true;
        case PackedHead::Float32: {
            float f;
            const auto bits = std::uint32_t(head.n);
            std::memcpy(&f, &bits, sizeof f);
            out = double(f);
            return true;
        }
        case PackedHead::Float64: {
            double d;
            std::memcpy(&d, &head.n, sizeof d);
            out = d;
            return true;
        }
        case PackedHead::Text:
            return string(head.n, out);
        case PackedHead::Array:
            return array(head.n, out, depth);
        case PackedHead::Map:
            return object(head.n, out, depth);
        case PackedHead::Binary:
            if (std::uint64_t(m_end - m_p) < head.n)
                return false;
            out = Json::binary(std::vector<std::uint8_t>(m_p, m_p + head.n));
            m_p += head.n;
            return true;
        }
        return false;
    }

    bool atEnd() const { return m_p == m_end; }

private:
    bool big(int bytes, std::uint64_t &out)
    {
        if (m_end - m_p < bytes)
            return false;
        out = 0;
        for (int i = 0; i < bytes; ++i)
            out = (out << 8) | *m_p++;
        return true;
    }

    bool text(std::uint64_t n, std::string &out)
    {
        if (std::uint64_t(m_end - m_p) < n)
            return false;
        out.assign(reinterpret_cast<const char *>(m_p), std::size_t(n));
        m_p += n;
        return true;
    }

    bool string(std::uint64_t n, Json &out)
    {
        std::string s;
        if (!text(n, s))
            return false;
        out = std::move(s);
        return true;
    }

    bool array(std::uint64_t n, Json &out, int depth)
    {
        // Every element takes at least a byte: a count beyond what is left is a lie.
        if (std::uint64_t(m_end - m_p) < n)
            return false;
        out = Json::array();
        auto &items = *out.get_ptr<Json::array_t *>();
        // The array is sized once and each element is parsed in place. The count check above stops
        // a header such as 0xdd ffffffff with ten bytes left before it can allocate.
        items.resize(std::size_t(n));
        for (Json &item : items)
            if (!value(item, depth + 1))
                return false;
        return true;
    }

    bool object(std::uint64_t n, Json &out, int depth)
    {
        // Each member needs at least a key byte and a value byte, hence 2n.
        if (std::uint64_t(m_end - m_p) < 2 * n)
            return false;
        out = Json::object();
        auto &members = *out.get_ptr<Json::object_t *>();
        using Base = std::vector<Json::object_t::value_type>;
        members.reserve(std::size_t(n));
        for (std::uint64_t i = 0; i < n; ++i) {
            if (m_p == m_end)
                return false;
            const unsigned b = *m_p++;
            std::uint64_t len = 0;
            // Only texts can be keys: a fixstr, or 0xd9/0xda/0xdb, whose length takes 1 << (b -
            // 0xd9) = 1, 2 or 4 bytes.
            if ((b & 0xe0) == 0xa0)
                len = b & 0x1f;
            else if (b < 0xd9 || b > 0xdb || !big(1 << (b - 0xd9), len))
                return false;
            std::string key;
            if (!text(len, key))
                return false;
            // The packed object had distinct keys; a repeated one is not ours.
            if (members.find(key) != members.end())
                return false;
            // Appends through the underlying vector, skipping the ordered map's own emplace, which
            // would search the keys again; the value is then parsed into the new slot.
            Json &slot = members.Base::emplace_back(std::move(key), Json()).second;
            if (!value(slot, depth + 1))
                return false;
        }
        return true;
    }

    const std::uint8_t *m_p;
    const std::uint8_t *m_end;
};

} // namespace

Json unpackJson(const std::vector<std::uint8_t> &bytes)
{
    Json out;
    Unpacker reader(bytes.data(), bytes.data() + bytes.size());
    // Any bytes left after the first value make the whole input invalid.
    if (!reader.value(out, 0) || !reader.atEnd())
        return Json(Json::value_t::discarded);
    return out;
}

} // namespace kiv
