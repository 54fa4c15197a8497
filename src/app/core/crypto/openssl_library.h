/*
 * Declares the table through which kiv calls OpenSSL, built from two lists of function names. Each
 * list is an X-macro: this header expands it into typed slots, and the loader expands it again to
 * look the names up or to take their addresses. openSsl yields the single table for the process,
 * requireOpenSsl yields it or throws, and OpenSslFree lets unique_ptr release OpenSSL objects
 * through that table. The OpenSSL headers are included for types, constants such as
 * EVP_CTRL_GCM_SET_TAG, and the declarations that give each slot its type.
 */
#pragma once
// OpenSSL's entry points, looked up on first use: libcrypto and libssl cost
// the window's first frame a few milliseconds and stay resident, while
// nothing before it encrypts, verifies or speaks TLS.
#include <QString>
#include <QStringList>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

// Every function kiv calls, once; the slots, the lookup and the linked fill
// are all made from these lists. Macros such as OPENSSL_free are listed by
// the function they expand to.
#define KIV_LIBCRYPTO_FUNCTIONS(X)                                                                                     \
    X(BN_bin2bn)                                                                                                       \
    X(BN_bn2binpad)                                                                                                    \
    X(BN_clear_free)                                                                                                   \
    X(BN_CTX_free)                                                                                                     \
    X(BN_CTX_new)                                                                                                      \
    X(BN_dup)                                                                                                          \
    X(BN_free)                                                                                                         \
    X(BN_new)                                                                                                          \
    X(BN_nnmod)                                                                                                        \
    X(BN_set_flags)                                                                                                    \
    X(CRYPTO_free)                                                                                                     \
    X(EC_GROUP_get0_order)                                                                                             \
    X(EC_GROUP_new_by_curve_name)                                                                                      \
    X(EC_POINT_add)                                                                                                    \
    X(EC_POINT_clear_free)                                                                                             \
    X(EC_POINT_invert)                                                                                                 \
    X(EC_POINT_is_at_infinity)                                                                                         \
    X(EC_POINT_is_on_curve)                                                                                            \
    X(EC_POINT_mul)                                                                                                    \
    X(EC_POINT_new)                                                                                                    \
    X(EC_POINT_oct2point)                                                                                              \
    X(EC_POINT_point2oct)                                                                                              \
    X(ECDSA_SIG_free)                                                                                                  \
    X(ECDSA_SIG_new)                                                                                                   \
    X(ECDSA_SIG_set0)                                                                                                  \
    X(ERR_clear_error)                                                                                                 \
    X(EVP_aes_256_gcm)                                                                                                 \
    X(EVP_CIPHER_CTX_ctrl)                                                                                             \
    X(EVP_CIPHER_CTX_free)                                                                                             \
    X(EVP_CIPHER_CTX_new)                                                                                              \
    X(EVP_CipherFinal_ex)                                                                                              \
    X(EVP_CipherInit_ex)                                                                                               \
    X(EVP_CipherUpdate)                                                                                                \
    X(EVP_Digest)                                                                                                      \
    X(EVP_DigestVerify)                                                                                                \
    X(EVP_DigestVerifyInit)                                                                                            \
    X(EVP_MD_CTX_free)                                                                                                 \
    X(EVP_MD_CTX_new)                                                                                                  \
    X(EVP_PKEY_CTX_free)                                                                                               \
    X(EVP_PKEY_CTX_new_from_name)                                                                                      \
    X(EVP_PKEY_CTX_new_from_pkey)                                                                                      \
    X(EVP_PKEY_free)                                                                                                   \
    X(EVP_PKEY_fromdata)                                                                                               \
    X(EVP_PKEY_fromdata_init)                                                                                          \
    X(EVP_PKEY_public_check)                                                                                           \
    X(EVP_sha256)                                                                                                      \
    X(HMAC)                                                                                                            \
    X(i2d_ECDSA_SIG)                                                                                                   \
    X(OPENSSL_cleanse)                                                                                                 \
    X(OSSL_PARAM_BLD_free)                                                                                             \
    X(OSSL_PARAM_BLD_new)                                                                                              \
    X(OSSL_PARAM_BLD_push_octet_string)                                                                                \
    X(OSSL_PARAM_BLD_push_utf8_string)                                                                                 \
    X(OSSL_PARAM_BLD_to_param)                                                                                         \
    X(OSSL_PARAM_free)                                                                                                 \
    X(RAND_bytes)                                                                                                      \
    X(X509_STORE_free)                                                                                                 \
    X(X509_STORE_load_file)                                                                                            \
    X(X509_STORE_new)

// libssl's names are a separate list because they are resolved from libssl, which is loaded after
// libcrypto. A name placed in the wrong list is sought in the wrong library, and the load then
// fails naming the missing symbol.
#define KIV_LIBSSL_FUNCTIONS(X) X(SSL_CTX_set1_cert_store)

namespace kiv::crypto {

// Each slot has the name and the type of the function it points at.
struct OpenSslLibrary
{
// decltype of the function's address gives each slot the exact pointer type of OpenSSL's
// declaration, so calls through the table are checked like direct calls. A name that is only a
// macro would not compile here.
#define KIV_OPENSSL_SLOT(name) decltype(&::name) name = nullptr;
    // Every slot starts null, so a table that is built but not loaded calls nothing. Adding a name
    // to a list adds its slot, its lookup and its linked fill at once.
    KIV_LIBCRYPTO_FUNCTIONS(KIV_OPENSSL_SLOT)
    KIV_LIBSSL_FUNCTIONS(KIV_OPENSSL_SLOT)
#undef KIV_OPENSSL_SLOT
};

// The process's OpenSSL, loaded on the first call from any thread. Null when
// it cannot be loaded; `problem` then says why.
const OpenSslLibrary *openSsl(QString *problem = nullptr);

// The same, or std::runtime_error saying why it cannot be loaded.
const OpenSslLibrary &requireOpenSsl();

// Loads the first of `cryptoNames` and of `sslNames` that has every entry
// point. For the loader's own test; everything else calls openSsl().
bool loadOpenSslLibrary(const QStringList &cryptoNames, const QStringList &sslNames, OpenSslLibrary *out,
                        QString *problem);

// A unique_ptr deleter calling one of the table's free functions; only ever
// holds what the loaded table made.
template <auto Slot> struct OpenSslFree
{
    // Slot is a pointer to a member of the table, and the deleter calls through it. For example,
    // OpenSslFree<&OpenSslLibrary::EVP_CIPHER_CTX_free> calls the table's EVP_CIPHER_CTX_free on
    // the context. unique_ptr never invokes a deleter for a null pointer, so an allocation that
    // failed frees nothing.
    template <typename T> void operator()(T *p) const { (openSsl()->*Slot)(p); }
};

} // namespace kiv::crypto
