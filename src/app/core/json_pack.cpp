#include "core/json_pack.h"

#include <cstring>

namespace kiv {

namespace {

// The library's own writer goes through a virtual call per byte; this one
// fills a buffer, which matters when thousands of servers are read at once.
class Packer
{
public:
    explicit Packer(std::string &out) : m_out(out) {}

    void value(const Json &v)
    {
        switch (v.type()) {
        case Json::value_t::null:
        case Json::value_t::discarded:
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
            if (i >= 0)
                unsignedInt(std::uint64_t(i));
            else
                signedInt(i);
            break;
        }
        case Json::value_t::number_float: {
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
            m_out.append(reinterpret_cast<const char *>(b.data()), b.size());
            break;
        }
        }
    }

private:
    void byte(unsigned b) { m_out.push_back(char(b)); }

    void big(std::uint64_t v, int bytes)
    {
        for (int i = bytes - 1; i >= 0; --i)
            byte(unsigned(v >> (8 * i)) & 0xff);
    }

    void unsignedInt(std::uint64_t u)
    {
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

    void string(const std::string &s)
    {
        const std::size_t n = s.size();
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
        m_out.append(s);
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

    std::string &m_out;
};

} // namespace

std::vector<std::uint8_t> packJson(const Json &value)
{
    std::string buffer;
    buffer.reserve(512);
    Packer(buffer).value(value);
    return std::vector<std::uint8_t>(buffer.begin(), buffer.end());
}

Json unpackJson(const std::vector<std::uint8_t> &bytes)
{
    return Json::from_msgpack(bytes, true, false);
}

} // namespace kiv
