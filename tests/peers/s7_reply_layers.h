#pragma once
// Replies that defeat one layer of the checks between an S7 reply and a value, for the drivers
// that read through snap7 (the studio's and the label engine's). Each case is caught by one
// layer alone:
// - two bytes short: snap7's read-length mend (the driver's guard bytes lie past the request);
// - another PDU reference, the right length: snap7's reference mend;
// - longer than asked for, through a snap7 without its read-length mend: the driver's guard
//   bytes, in a buffer as large as the PDU can carry (one case as long as the PDU allows).
// Every case disturbs the first read of DB2 only; DB2's bytes from offset 0 are 0x20, 0x21, ...
#include <memory>
#include <vector>

#include "core/json.h"
#include "peers/s7_scripted_peer.h"

namespace velquor::test {

struct S7LayerCase {
    const char* name;
    bool exact_reads;  // false: snap7 without its read-length mend
    S7ScriptedPeer::Reply reply;
    S7ScriptedPeer::Rewrite rewrite;
    const char* why;  // in the failed read's error text
};

// A DINT at DB2.0: 0x20212223.
inline const Json S7_DB2_DINT = 0x20212223;

inline std::vector<S7LayerCase> s7_layer_cases() {
    // The longest data a read reply of the peer's 480-byte PDU carries past a 4-byte request.
    constexpr int pdu_extra = 480 - 12 - 2 - 4 - 4;
    const char* longer = "the reply carried more data than the 4 bytes asked for";
    return {
        {"two bytes short", true, {}, [](int, int, S7ScriptedPeer::Bytes& pdu) { S7ScriptedPeer::drop_last_bytes(pdu, 2); },
         "invalid CPU answer"},
        {"another PDU reference", true, {},
         [](int, int, S7ScriptedPeer::Bytes& pdu) { pdu[S7ScriptedPeer::PDU_REFERENCE] ^= 0x55; }, "Bad PDU format"},
        {"64 bytes long, snap7 copying them", false, {0, 1, 64}, {}, longer},
        {"as long as the PDU carries, snap7 copying it", false, {0, 1, pdu_extra}, {}, longer},
    };
}

// A CPU that answers the first read of DB2 as the case says.
inline std::unique_ptr<S7ScriptedPeer> s7_peer_for(const S7LayerCase& c) {
    auto peer = std::make_unique<S7ScriptedPeer>(
        [reply = c.reply](int db, int nth) { return db == 2 && nth == 0 ? reply : S7ScriptedPeer::Reply{}; });
    peer->rewrite_replies([rewrite = c.rewrite](int db, int nth, S7ScriptedPeer::Bytes& pdu) {
        if (db == 2 && nth == 0 && rewrite) rewrite(db, nth, pdu);
    });
    return peer;
}

}  // namespace velquor::test
