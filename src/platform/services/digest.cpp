/*
 * Hashes the bytes with MD5 through OpenSSL's one-shot EVP_Digest and spells the digest as
 * lower-case hex, two digits per byte.
 */
#include "platform/services/digest.h"

#include <openssl/evp.h>

#include "platform/base/fatal.h"

namespace mail::services {

std::string md5_hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr) != 1)
        fatal("MD5 digest is always available");
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        // The high nibble comes first, so the byte 0xa5 becomes "a5".
        out.push_back(hex[digest[i] >> 4]);
        out.push_back(hex[digest[i] & 15]);
    }
    return out;
}

}  // namespace mail::services
