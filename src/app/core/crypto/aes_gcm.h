#pragma once
// AES-256-GCM with a 128-bit tag appended to the ciphertext.
#include <QByteArray>
#include <QByteArrayView>

#include <optional>

namespace kiv::crypto {

// Returns ciphertext followed by the 16-byte tag; throws std::runtime_error
// for a key that is not 32 bytes, an empty nonce, an OpenSSL failure or an
// OpenSSL that cannot be loaded (the message says why).
QByteArray aes256GcmSeal(QByteArrayView key, QByteArrayView nonce, QByteArrayView aad, QByteArrayView plaintext);

// The plaintext, or none when the tag does not match, the input is malformed
// or OpenSSL cannot be loaded.
std::optional<QByteArray> aes256GcmOpen(QByteArrayView key, QByteArrayView nonce, QByteArrayView aad,
                                        QByteArrayView sealed);

// The same over a buffer of its own, without a second one as large: on
// success `sealed` holds the plaintext; on failure its bytes are lost.
bool aes256GcmOpenInPlace(QByteArrayView key, QByteArrayView nonce, QByteArrayView aad, QByteArray &sealed);

// Loads OpenSSL and readies the cipher ahead of the first real use.
void aes256GcmWarmUp();

} // namespace kiv::crypto
