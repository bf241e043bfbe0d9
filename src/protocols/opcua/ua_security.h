#pragma once
// The seam where message security plugs into the secure channel. A policy sizes each chunk's
// body, secures a finished chunk and undoes that on receipt, checks the peer's certificate, and
// makes nonces and keys. SecurityPolicy None does none of it; a signing and encrypting policy
// (Basic256Sha256 on OpenSSL) implements the same interface and leaves the services untouched.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "protocols/opcua/ua_services.h"
#include "protocols/opcua/ua_types.h"

namespace velquor::protocols::opcua {

class SecurityPolicy {
public:
    virtual ~SecurityPolicy() = default;
    virtual std::string_view uri() const = 0;
    virtual MessageSecurityMode mode() const = 0;

    // The certificate sent in the asymmetric security header, and the thumbprint of the
    // receiver's certificate.
    virtual ByteString local_certificate() const { return {}; }
    virtual ByteString receiver_thumbprint() const { return {}; }
    // Checks the asymmetric header of a received OpenSecureChannel message; UaError to refuse.
    virtual void check_sender(const ByteString& certificate, const ByteString& thumbprint) const = 0;

    // The largest body that fits a chunk of `chunk_size` bytes whose headers (message, security
    // and sequence header) take `header_size`, once padding and signature are added.
    virtual std::size_t max_body_size(std::size_t chunk_size, std::size_t header_size, bool asymmetric) const = 0;
    // Secures a finished chunk in place; `sequence_header_at` is where encryption would begin.
    virtual void secure(std::string& chunk, std::size_t sequence_header_at, bool asymmetric) const = 0;
    // Whether received chunks need `unsecure` at all (so None reads them without a copy).
    virtual bool transforms_chunks() const = 0;
    // Decrypts and verifies a received chunk in place and strips its padding and signature.
    virtual void unsecure(std::string& chunk, std::size_t sequence_header_at, bool asymmetric) const = 0;

    // A nonce for OpenSecureChannel, and the keys derived from both sides' nonces.
    virtual ByteString make_nonce() const = 0;
    virtual void derive_keys(const ByteString& local_nonce, const ByteString& remote_nonce) = 0;
};

std::unique_ptr<SecurityPolicy> make_security_policy_none();

}  // namespace velquor::protocols::opcua
