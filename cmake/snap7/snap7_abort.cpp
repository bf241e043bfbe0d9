#include "s7_client.h"

#include "snap7_abort.h"

// snap7's waits poll the socket every millisecond for as long as this error flag stays 0.
void Cli_AbortWait(uintptr_t client) {
    if (!client) return;
    TMsgSocket* socket = PSnap7Client(client);
    *static_cast<volatile int*>(&socket->LastTcpError) = WSAECONNRESET;
}
