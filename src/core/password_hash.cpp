/*
 * Derives a password's hash and checks a password by deriving it again with the stored salt. Bytes
 * are handled raw inside and cross the interface as hexadecimal text. Malformed stored text and
 * failures of the crypto library throw SecurityError, while a wrong password is a plain false.
 */
#include "core/password_hash.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>

namespace velquor {
namespace {

constexpr std::size_t SALT_BYTES = 16;
constexpr std::size_t HASH_BYTES = 32;

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string from_hex(const std::string& hex) {
    // The even length also keeps hex[i + 1] below in range.
    if (hex.size() % 2 != 0) throw SecurityError("invalid hexadecimal text: odd length");
    std::string out;
    out.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int hi = hex_digit(hex[i]);
        const int lo = hex_digit(hex[i + 1]);
        if (hi < 0 || lo < 0) throw SecurityError("invalid hexadecimal text: non-hexadecimal digit");
        // "1f" gives 1 * 16 + 15 = 31.
        out.push_back(static_cast<char>(hi * 16 + lo));
    }
    return out;
}

std::string to_hex(const unsigned char* data, std::size_t n) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 0x0F]);
    }
    return out;
}

}  // namespace

std::pair<std::string, std::string> hash_password(const std::string& password,
                                                  const std::optional<std::string>& salt_hex) {
    std::string salt;
    if (salt_hex && !salt_hex->empty()) {
        salt = from_hex(*salt_hex);
    } else {
        salt.resize(SALT_BYTES);
        // Anything but 1 means the buffer was not filled with random bytes, so no hash is made
        // from it.
        if (RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), static_cast<int>(salt.size())) != 1)
            throw SecurityError("no secure random source for a password salt");
    }
    std::array<unsigned char, HASH_BYTES> key{};
    // Iteration count, digest and key length all shape the result: change one and the hashes
    // already stored stop matching.
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                          reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                          _PBKDF2_ITERATIONS, EVP_sha256(), static_cast<int>(key.size()), key.data()) != 1)
        throw SecurityError("password hashing failed");
    // The salt is encoded again from its bytes, so one given as "AB" comes back as "ab".
    return {to_hex(key.data(), key.size()),
            to_hex(reinterpret_cast<const unsigned char*>(salt.data()), salt.size())};
}

bool constant_time_equals(const std::string& a, const std::string& b) {
    // Walk the longer text whole, so the time says nothing about the first difference.
    const std::size_t n = std::max(a.size(), b.size());
    // Unequal lengths are marked here because the shorter text is padded with zeros below, and "a"
    // would otherwise equal "a" followed by a NUL.
    unsigned diff = a.size() == b.size() ? 0U : 1U;
    for (std::size_t i = 0; i < n; ++i) {
        const auto x = static_cast<unsigned char>(i < a.size() ? a[i] : 0);
        const auto y = static_cast<unsigned char>(i < b.size() ? b[i] : 0);
        // OR keeps a difference once found; later equal bytes cannot clear it.
        diff |= static_cast<unsigned>(x ^ y);
    }
    return diff == 0;
}

bool verify_password(const std::string& password, const std::string& password_hash, const std::string& salt_hex) {
    // An empty salt must stop here, since hash_password would take it as a request for a fresh
    // random one.
    if (password_hash.empty() || salt_hex.empty()) return false;
    if (std::any_of(password_hash.begin(), password_hash.end(), [](char c) { return static_cast<unsigned char>(c) > 0x7F; }))
        throw SecurityError("stored password hash holds non-ASCII characters");
    // The new hash is lower-case text, so a stored hash in upper case does not match, although the
    // salt may use either.
    return constant_time_equals(hash_password(password, salt_hex).first, password_hash);
}

}  // namespace velquor
