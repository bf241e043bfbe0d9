/*
 * Runs OpenSSL's one-shot digest over the whole text, then spells the raw bytes as hex digits.
 */
#include "core/sha1_digest.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace velquor {

std::string sha1_hex(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha1(), nullptr) != 1)
        throw std::runtime_error("SHA-1 digest failed");
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(size * 2);
    for (unsigned int i = 0; i < size; ++i) {
        // The high four bits go first and zeros are kept: 0x0a gives "0a", so 20 bytes always make
        // 40 characters.
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 0x0F];
    }
    return hex;
}

}  // namespace velquor
