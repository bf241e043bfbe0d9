/*
 * Fills in SecurityPolicy for channels without message security: chunks pass through unchanged,
 * there are no nonces or keys, and callers obtain it as a SecurityPolicy from the factory at the
 * end.
 */
#include "protocols/opcua/ua_security.h"

namespace velquor::protocols::opcua {

namespace {

class SecurityPolicyNone final : public SecurityPolicy {
public:
    std::string_view uri() const override { return kSecurityPolicyNoneUri; }
    MessageSecurityMode mode() const override { return MessageSecurityMode::None; }
    // Peers send their certificate even without security; there is nothing to check it for.
    void check_sender(const ByteString&, const ByteString&) const override {}
    std::size_t max_body_size(std::size_t chunk_size, std::size_t header_size, bool) const override {
        // Nothing is set aside for padding or signature: a chunk of 8192 bytes with 24 bytes of
        // headers leaves 8168. Headers that fill the chunk give 0, where the unsigned subtraction
        // would wrap around.
        return chunk_size > header_size ? chunk_size - header_size : 0;
    }
    void secure(std::string&, std::size_t, bool) const override {}
    bool transforms_chunks() const override { return false; }
    void unsecure(std::string&, std::size_t, bool) const override {}
    ByteString make_nonce() const override { return {}; }
    void derive_keys(const ByteString&, const ByteString&) override {}
};

}  // namespace

std::unique_ptr<SecurityPolicy> make_security_policy_none() { return std::make_unique<SecurityPolicyNone>(); }

}  // namespace velquor::protocols::opcua
