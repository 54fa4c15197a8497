#pragma once
// Digests, MACs and random bytes, for the few places that need them.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <cstddef>
#include <optional>

namespace kiv::crypto {

QByteArray sha256(QByteArrayView data);
QByteArray hmacSha256(QByteArrayView key, QByteArrayView data);

// Lower-case hexadecimal SHA-256 of the UTF-8 bytes of `text`.
QString sha256Hex(const QString &text);

// Compares without an early exit: every byte and the length difference are
// combined before deciding, so timing tells nothing about where they differ.
bool constantTimeEqual(QByteArrayView a, QByteArrayView b);

// Overwrites `size` bytes with zeros in a way the compiler cannot drop as
// dead stores, for secrets about to be freed.
void wipe(void *data, std::size_t size);

// Bytes from the operating system's secure random source; throws
// std::runtime_error when it cannot deliver.
QByteArray randomBytes(int count);

// Strict hexadecimal: an even number of digits (either case), nothing else.
std::optional<QByteArray> fromHex(QStringView hex);

} // namespace kiv::crypto
