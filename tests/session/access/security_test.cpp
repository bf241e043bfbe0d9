// Password hashing of user records, checked against python3's hashlib, and the session's
// authorization rules.
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "session/access/security.h"

namespace velquor::test {
namespace {

// The password holds raw UTF-8 bytes; salt and hash stay as hex text.
struct Reference {
    std::string password, salt, hash;
};

// Turns each pair of hex digits into one byte, so "c3a4" becomes the two bytes C3 A4. Python's
// hex() writes two digits per byte, so no digit is left over.
std::string from_hex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Hashes computed by python3's hashlib.pbkdf2_hmac, the way the project files store them.
std::vector<Reference> python_references() {
    // Passwords are printed as hex so that blanks and non-ASCII characters survive the
    // whitespace-separated scan. An empty one is printed as "-", because %s can't read an empty
    // field.
    static const char* script =
        "import hashlib\n"
        "cases = [('', '00112233445566778899aabbccddeeff'), ('secret', '0f1e2d3c4b5a69788796a5b4c3d2e1f0'),\n"
        "         ('Pass word ', 'ffffffffffffffffffffffffffffffff'), ('p\\u00e4ssw\\u00f6rd', '000102030405060708090a0b0c0d0e0f'),\n"
        "         ('\\u65e5\\u672c\\u8a9e\\U0001F512', 'a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5'), ('x' * 100, '00'),\n"
        "         ('short salt', 'deadbeef')]\n"
        "for pw, salt in cases:\n"
        "    b = pw.encode('utf-8')\n"
        "    print(b.hex() or '-', salt, hashlib.pbkdf2_hmac('sha256', b, bytes.fromhex(salt), 100000).hex())\n";
    // The script travels in an environment variable because it contains single quotes and
    // newlines; the shell doesn't parse the expanded text again.
    const std::string cmd = std::string("'") + VELQUOR_PYTHON + "' -c \"$VELQUOR_PY_SCRIPT\"";
    setenv("VELQUOR_PY_SCRIPT", script, 1);
    std::vector<Reference> out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char pw[512], salt[128], hash[128];
    // Each width leaves one byte for the terminator. The longest password, 100 characters, needs
    // 200 hex digits. Reading stops at the first incomplete row, so a failing interpreter shows up
    // as a short table in the caller's size check.
    while (std::fscanf(p, "%511s %127s %127s", pw, salt, hash) == 3)
        out.push_back({std::string(pw) == "-" ? std::string() : from_hex(pw), salt, hash});
    pclose(p);
    return out;
}

TEST(PasswordHash, MatchesPythonHashlibForTheWholeTable) {
    const std::vector<Reference> refs = python_references();
    ASSERT_EQ(refs.size(), 7u) << "python3 did not produce the reference table";
    for (const Reference& r : refs) {
        SCOPED_TRACE(r.password);
        const auto [hash, salt] = hash_password(r.password, r.salt);
        EXPECT_EQ(hash, r.hash);
        EXPECT_EQ(salt, r.salt);
        EXPECT_TRUE(verify_password(r.password, r.hash, r.salt));
    }
}

TEST(PasswordHash, FreshSaltsDifferAndAGivenSaltReproducesTheHash) {
    // A missing salt and an empty one both ask for a fresh random salt.
    for (const std::optional<std::string>& no_salt : {std::optional<std::string>(), std::optional<std::string>("")}) {
        const auto [h1, s1] = hash_password("pw", no_salt);
        const auto [h2, s2] = hash_password("pw", no_salt);
        EXPECT_NE(s1, s2);
        EXPECT_NE(h1, h2);
        // 64 hex digits are the 32 bytes of a SHA-256 result, and 32 digits are a 16-byte salt.
        ASSERT_EQ(h1.size(), 64u);
        ASSERT_EQ(s1.size(), 32u);
        for (const std::string* t : {&h1, &s1})
            EXPECT_EQ(t->find_first_not_of("0123456789abcdef"), std::string::npos) << *t;
        EXPECT_EQ(hash_password("pw", s1).first, h1);
    }
}

TEST(PasswordHash, UpperCaseSaltGivesTheSameHashAndALowerCaseSalt) {
    const auto [lower_hash, lower_salt] = hash_password("pw", std::string("abcdef0123456789abcdef0123456789"));
    const auto [upper_hash, upper_salt] = hash_password("pw", std::string("ABCDEF0123456789ABCDEF0123456789"));
    // Equal because the salt's decoded bytes are hashed, not its text. The returned salt is
    // normalized to lower case.
    EXPECT_EQ(upper_hash, lower_hash);
    EXPECT_EQ(upper_salt, lower_salt);
}

TEST(PasswordHash, VerifyAcceptsOnlyTheExactPasswordAndStoredText) {
    const auto [hash, salt] = hash_password("Secret");
    EXPECT_TRUE(verify_password("Secret", hash, salt));
    // Near misses in letter case, blanks and length: the password is neither trimmed nor folded
    // before hashing.
    for (const char* wrong : {"secret", "Secret ", " Secret", "", "Secre"}) EXPECT_FALSE(verify_password(wrong, hash, salt)) << wrong;
    std::string upper = hash;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Unlike the salt, the stored hash is compared as text.
    EXPECT_FALSE(verify_password("Secret", upper, salt)) << "a stored hash in upper case never matches";
    // A hash one digit short or one too long counts as a mismatch and doesn't throw.
    EXPECT_FALSE(verify_password("Secret", hash.substr(0, 63), salt));
    EXPECT_FALSE(verify_password("Secret", hash + "0", salt));
}

TEST(PasswordHash, NoPasswordSetNeverVerifies) {
    // An empty password still gets a real hash and salt. It is an empty stored hash or salt that
    // means no password is set, and then even "" is rejected.
    const auto [empty_hash, empty_salt] = hash_password("");
    for (const char* pw : {"", "anything"}) {
        EXPECT_FALSE(verify_password(pw, "", empty_salt));
        EXPECT_FALSE(verify_password(pw, empty_hash, ""));
        EXPECT_FALSE(verify_password(pw, "", ""));
    }
    // An odd salt would raise if it were hashed: an empty hash returns before.
    EXPECT_FALSE(verify_password("x", "", "abc"));
}

TEST(PasswordHash, DamagedSaltOrHashIsAnErrorNotAWrongPassword) {
    const auto [hash, salt] = hash_password("pw");
    EXPECT_THROW(hash_password("pw", std::string("abc")), SecurityError);
    EXPECT_THROW(hash_password("pw", std::string("zz")), SecurityError);
    EXPECT_THROW(verify_password("pw", hash, "abc"), SecurityError);
    // The bad digit comes second, so a parser that accepts a valid prefix, as std::stoi does,
    // would miss it.
    EXPECT_THROW(verify_password("pw", hash, "0g"), SecurityError);
    // Two bytes replace two digits, so the length stays 64 and the non-ASCII content alone causes
    // the error.
    EXPECT_THROW(verify_password("pw", "\xC3\xA4" + hash.substr(2), salt), SecurityError);
}

TEST(PasswordHash, ConstantTimeCompareIsPlainEquality) {
    EXPECT_TRUE(constant_time_equals("", ""));
    EXPECT_TRUE(constant_time_equals("abc", "abc"));
    EXPECT_FALSE(constant_time_equals("abc", "abd"));
    EXPECT_FALSE(constant_time_equals("abc", "ab"));
    EXPECT_FALSE(constant_time_equals("", "a"));
    // The explicit length keeps the NUL inside the string; a C-string comparison would stop there
    // and report equality.
    EXPECT_FALSE(constant_time_equals(std::string("a\0", 2), "a"));
}

// The flag and the current session outlive a single test, so both are reset after each one, even
// when an assertion fails.
struct Session : ::testing::Test {
    void TearDown() override {
        set_security_enabled(false);
        clear_current_session();
    }
};

TEST_F(Session, AuthorizationFollowsTheFlagAndTheSessionsGroup) {
    const std::vector<std::string> admin{"Admin"};
    const std::vector<std::string> ops{"Operator", "Admin"};
    const std::vector<std::string> lower{"operator"};
    EXPECT_TRUE(is_authorized(admin)) << "before any login";
    set_security_enabled(true);
    EXPECT_FALSE(is_authorized(admin)) << "enforced without a session";
    // An empty group list means no restriction, so it passes even without a session.
    EXPECT_TRUE(is_authorized({}));
    set_current_session("op1", "Operator");
    // One matching group is enough: "Operator" is in the list, although "Admin" doesn't match.
    EXPECT_TRUE(is_authorized(ops));
    EXPECT_FALSE(is_authorized(lower)) << "letter case counts";
    EXPECT_TRUE(is_authorized({}));
    clear_current_session();
    EXPECT_TRUE(is_security_enabled()) << "clearing the session keeps the flag";
    EXPECT_EQ(get_current_user(), std::nullopt);
    EXPECT_EQ(get_current_group(), std::nullopt);
}

}  // namespace
}  // namespace velquor::test
