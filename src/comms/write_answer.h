#pragma once
// How a write from outside the studio (an OPC UA client's) ended, for the server that has to
// tell its client: the router knows it once the device has answered, the server waits for it.
#include <functional>
#include <string>

namespace velquor {

struct WriteAnswer {
    enum class Kind {
        Taken,         // the device (or the internal store) took the value
        Refused,       // the device answered with a failure, or the write could not be made
        LinkDown,      // nothing was sent: the device's link is down, or there is none
        NotConfirmed,  // sent and not answered, or held back: the device may still take it
        NotAllowed,    // the tag takes no write from outside (settings, a read-only tag)
        NoRoom,        // nothing was sent: the texts held together have no room for the value
        Busy,          // nothing was sent: too many writes already wait for the device
        Replaced,      // nothing was sent: a newer write of the tag took its place while it waited
    };
    Kind kind = Kind::Refused;
    std::string why;
};

// Called once with the answer, on the thread that learnt it.
using WriteAnswerCallback = std::function<void(const WriteAnswer&)>;

}  // namespace velquor
