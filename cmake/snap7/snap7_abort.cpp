#include "s7_client.h"

#include "snap7_abort.h"

// snap7's waits poll the socket every millisecond for as long as this error flag stays 0 (an
// atomic in the mended snap7 of cmake/snap7.cmake).
void Cli_AbortWait(uintptr_t client) {
    if (!client) return;
    TMsgSocket* socket = PSnap7Client(client);
    socket->LastTcpError = WSAECONNRESET;
}
