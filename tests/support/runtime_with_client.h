#pragma once
// The real runtime started on a project document, with a node-opcua client connected to its OPC
// UA server and, when asked, its web viewer on: what a client from outside the project reads.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "comms/servers/web_client.h"
#include "core/json_codec.h"
#include "protocols/opcua/node_client.h"
#include "session/project/project_document.h"
#include "support/child_process.h"
#include "support/free_port.h"
#include "support/runtime_sandbox.h"
#include "support/temp_dir.h"

namespace velquor::test {

struct RuntimeWithClient {
    TempDir dir;
    int port = static_cast<int>(free_loopback_port());
    int web_port = static_cast<int>(free_loopback_port());
    std::unique_ptr<ChildProcess> runtime;
    SuiteNodeClient client;

    static Json blank() { return project_to_document(blank_project_state(nullptr, Json::array())); }
    // Starts the runtime on `doc`, saved as `file_name`, with the OPC UA server on exposing
    // `exposed` (and the web viewer when `web`); true once the client is connected.
    bool start(Json doc, const Json& exposed, bool web = false, const std::string& file_name = "Plant.hmi") {
        doc["opcua_server"] = Json{{"enabled", true}, {"port", port}, {"tags", exposed}};
        if (web) doc["web_viewer"] = Json{{"enabled", true}, {"port", web_port}};
        const std::vector<std::string> env = runtime_sandbox(dir.path(), VELQUOR_RUNTIME_EXE);
        const std::filesystem::path project = dir / "work" / file_name;
        std::filesystem::create_directories(project.parent_path());
        write_json_file(project, doc);
        runtime = std::make_unique<ChildProcess>((dir / "bin" / "run_runtime").string(),
                                                 std::vector<std::string>{project.string()}, env, dir / "stderr.txt");
        if (!runtime->started()) return false;
        client.start();
        const std::string url = "opc.tcp://127.0.0.1:" + std::to_string(port) + "/velquor/server/";
        for (int i = 0; i < 150; ++i) {
            if (client->call({{"op", "connect"}, {"url", url}}).value("ok", false)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
    Json read(const std::string& tag) {
        const Json r = client->call({{"op", "read"}, {"nodeIds", Json::array({"ns=2;s=" + tag})}});
        return r.value("ok", false) ? r["values"][0] : Json();
    }
    // The tag's read once its value is `list`, or the last read after `tries` reads 50 ms apart.
    Json read_until(const std::string& tag, const Json& list, int tries = 200) {
        Json v;
        for (int i = 0; i < tries; ++i) {
            v = read(tag);
            if (v.value("value", Json()) == list) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return v;
    }
    // The web viewer's /tags, an empty object when it gave none.
    Json web_tags() const {
        const Json w = Json::parse(web_request(static_cast<std::uint16_t>(web_port), "/tags").body, nullptr, false);
        return w.is_object() ? w : Json::object();
    }
    std::string error_log() const { return read_file(dir / "bin" / "error.log"); }
};

}  // namespace velquor::test
