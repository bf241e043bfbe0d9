#pragma once
// Error kinds of the label engine, by role. Callers tell them apart by type: the label program's
// routes turn NotFoundError and JobNotFoundError into 404, the rest into their own answers.
#include <stdexcept>
#include <string>

namespace velquor::label {

// A bad argument: an unknown driver type, an empty tag name, a missing host.
class InvalidArgumentError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// A value or address that does not convert or parse ("Cannot parse Mitsubishi address: ...").
class ValueError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// An unknown studio tag or bridge resource.
class NotFoundError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The studio's label bridge is unknown, unreachable or answered with an error.
class BridgeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A failure while waiting for the bridge's answer, after the request went out.
class BridgeTransportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A read or write on a driver that is not connected ("Not connected").
class PlcConnectionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A PLC, its library or its client reported a failure.
class PlcError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A label spec that cannot be generated (a missing field, a value of the wrong kind).
class SpecError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An unknown watch or monitor identifier.
class JobNotFoundError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace velquor::label
