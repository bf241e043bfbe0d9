#pragma once
// An S7 CPU for the tests: snap7's own server, in process, on 127.0.0.1 at a port of
// support/free_port.h, with DB1 (512 bytes), DB10 (512 bytes), DB100 (8192 bytes, for large arrays)
// and the Merker, input and output areas (256 bytes each) registered.
#include <array>
#include <chrono>
#include <thread>
#include <unistd.h>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <snap7.h>

#include "support/free_port.h"

namespace velquor::test {

class S7Server {
public:
    S7Server() {
        // A failed start leaves a snap7 server unable to start again: take a new one per port.
        // The port is kept from other programs while the server is stopped, for its restart.
        for (int i = 0; i < 20; ++i) {
            _srv = make();
            std::uint16_t port = static_cast<std::uint16_t>(free_loopback_port());
            Srv_SetParam(_srv, p_u16_LocalPort, &port);
            if (Srv_StartTo(_srv, "127.0.0.1") == 0) {
                _port = port;
                return;
            }
            Srv_Destroy(&_srv);
        }
        throw std::runtime_error("no free port for the S7 server");
    }
    // On port 102 of a loopback address of its own (127.x.y.z), where a Data Exchange S7 device
    // is reached: a port below 1024, so only for a user who may listen there.
    explicit S7Server(const std::string& loopback_address) : _address(loopback_address) {
        _srv = make();
        std::uint16_t port = 102;
        Srv_SetParam(_srv, p_u16_LocalPort, &port);
        if (Srv_StartTo(_srv, _address.c_str()) != 0) {
            Srv_Destroy(&_srv);
            throw std::runtime_error("the S7 server cannot listen on " + _address + ":102");
        }
        _port = port;
    }
    ~S7Server() {
        Srv_Stop(_srv);
        Srv_Destroy(&_srv);
    }
    S7Server(const S7Server&) = delete;
    S7Server& operator=(const S7Server&) = delete;

    std::uint16_t port() const { return _port; }
    std::string host() const { return _address + ":" + std::to_string(_port); }
    const std::string& address() const { return _address; }
    // Ends every client connection and stops listening (a CPU that went away) or starts again.
    void stop() { Srv_Stop(_srv); }
    void restart() {
        for (int attempt = 0; attempt < 40; ++attempt) {
            Srv_Destroy(&_srv);
            _srv = make();
            std::uint16_t port = _port;
            Srv_SetParam(_srv, p_u16_LocalPort, &port);
            if (Srv_StartTo(_srv, _address.c_str()) == 0) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        throw std::runtime_error("S7 server did not restart");
    }

    // Memory is changed and read under the server's area lock.
    template <typename F> void with_db1(F&& f) {
        Srv_LockArea(_srv, srvAreaDB, 1);
        f(db1);
        Srv_UnlockArea(_srv, srvAreaDB, 1);
    }
    template <typename F> void with_db100(F&& f) {
        Srv_LockArea(_srv, srvAreaDB, 100);
        f(db100);
        Srv_UnlockArea(_srv, srvAreaDB, 100);
    }
    template <typename F> void with_mk(F&& f) {
        Srv_LockArea(_srv, srvAreaMK, 0);
        f(mk);
        Srv_UnlockArea(_srv, srvAreaMK, 0);
    }

    // Data reads and writes the clients made: (evcDataRead or evcDataWrite, area, db, start, size).
    struct Access {
        longword code;
        int area, db, start, size;
    };
    std::vector<Access> accesses() {
        std::lock_guard lock(_events_mutex);
        return _accesses;
    }
    void clear_accesses() {
        std::lock_guard lock(_events_mutex);
        _accesses.clear();
    }

    std::array<std::uint8_t, 512> db1{};
    std::array<std::uint8_t, 512> db10{};
    std::array<std::uint8_t, 8192> db100{};
    std::array<std::uint8_t, 256> mk{};
    std::array<std::uint8_t, 256> pe{};
    std::array<std::uint8_t, 256> pa{};

private:
    S7Object make() {
        S7Object srv = Srv_Create();
        Srv_RegisterArea(srv, srvAreaDB, 1, db1.data(), static_cast<int>(db1.size()));
        Srv_RegisterArea(srv, srvAreaDB, 10, db10.data(), static_cast<int>(db10.size()));
        Srv_RegisterArea(srv, srvAreaDB, 100, db100.data(), static_cast<int>(db100.size()));
        Srv_RegisterArea(srv, srvAreaMK, 0, mk.data(), static_cast<int>(mk.size()));
        Srv_RegisterArea(srv, srvAreaPE, 0, pe.data(), static_cast<int>(pe.size()));
        Srv_RegisterArea(srv, srvAreaPA, 0, pa.data(), static_cast<int>(pa.size()));
        Srv_SetEventsCallback(srv, &S7Server::on_event, this);
        Srv_SetReadEventsCallback(srv, &S7Server::on_event, this);
        return srv;
    }

    static void S7API on_event(void* self, PSrvEvent e, int) {
        if (e->EvtCode != evcDataRead && e->EvtCode != evcDataWrite) return;
        auto* s = static_cast<S7Server*>(self);
        std::lock_guard lock(s->_events_mutex);
        s->_accesses.push_back({e->EvtCode, e->EvtParam1, e->EvtParam2, e->EvtParam3, e->EvtParam4});
    }

    std::mutex _events_mutex;
    std::vector<Access> _accesses;
    S7Object _srv = 0;
    std::uint16_t _port = 0;
    std::string _address = "127.0.0.1";
};

}  // namespace velquor::test
