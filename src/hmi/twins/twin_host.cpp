/*
 * Runs the generic window-host search for TwinHost, so callers include only twin_host.h.
 */
#include "hmi/twins/twin_host.h"

#include <QWidget>

#include "hmi/widgets/window_hosts.h"

namespace velquor {

TwinHost* find_twin_host(const QWidget* w) {
    return find_window_host<TwinHost>(w);
}

}  // namespace velquor
