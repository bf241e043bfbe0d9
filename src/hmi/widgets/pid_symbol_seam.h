#pragma once
// What the canvas's Connect Pipe tool needs of a P&ID symbol. The P&ID symbol widget of the static
// graphics family (PIDSymbolWidget) derives from this beside HMIWidget; it is the only kind of
// widget a pipe may join. Until that family is built no widget implements it, so the tool refuses
// every widget it is offered.
#include <string>

#include "hmi/widgets/base.h"

namespace velquor {

class PIDSymbolEndpoint {
public:
    virtual ~PIDSymbolEndpoint() = default;
    // The name of the symbol kind ("Centrifugal Pump"); the pipe tool's messages name a symbol by
    // it when the symbol has no label.
    virtual std::string symbol_type() const = 0;
};

// The widget as a P&ID symbol, or nullptr when it is none (nullptr for nullptr).
inline const PIDSymbolEndpoint* as_pid_symbol(const HMIWidget* widget) {
    return dynamic_cast<const PIDSymbolEndpoint*>(widget);
}

}  // namespace velquor
