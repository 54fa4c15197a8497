#pragma once
// A compact form of a JSON value (MessagePack) for values held by the
// thousand, such as each server's outbound. Keys keep their order.
#include "core/json.h"

#include <QStringView>
#include <QVarLengthArray>

#include <cstdint>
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

// Writes a value piece by piece, without building it first: the bytes are
// those packJson gives for the same value. Containers count their members
// when they end; keys go in as given, so each key of an object goes in once.
class PackWriter
{
public:
    using Bytes = QVarLengthArray<std::uint8_t, 512>;

    void beginObject();
    void beginArray();
    void end();
    // The key of the next object member.
    void key(std::string_view k);
    void string(std::string_view s);
    // The UTF-8 form of the text, as QString::toUtf8 gives it.
    void string(QStringView s);
    void integer(std::int64_t i);
    void boolean(bool b);
    void null();
    void value(const Json &v);

    const Bytes &bytes() const { return m_out; }
    std::vector<std::uint8_t> take() const;

private:
    struct Open
    {
        qsizetype at;
        std::size_t count;
        bool object;
    };
    void open(bool object);
    // `n` more bytes at the end, to be written.
    std::uint8_t *room(qsizetype n);
    void text(std::string_view s);
    // A value in an array counts as a member; one in an object was counted by its key.
    void item()
    {
        if (!m_open.isEmpty() && !m_open.last().object)
            ++m_open.last().count;
    }

    Bytes m_out;
    QVarLengthArray<Open, 12> m_open;
};

} // namespace kiv
