#pragma once
// The studio's own tags as a label PLC. Inside the studio an in-process provider (set_provider)
// serves reads and writes from its tag cache; in the label printing program every call goes to
// the studio's label bridge over HTTP on the loopback interface, found through
// VELQUOR_HMI_BRIDGE / VELQUOR_HMI_BRIDGE_TOKEN or the discovery file "hmi_tag_bridge.json".
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "label_engine/plc/base.h"

namespace velquor::label::hmi {

inline constexpr const char* ENV_URL = "VELQUOR_HMI_BRIDGE";
inline constexpr const char* ENV_TOKEN = "VELQUOR_HMI_BRIDGE_TOKEN";

// The provider's callables, called on the driver's thread. `read` throws NotFoundError for a name
// that is not a studio tag; `list` may be empty (list_tags then asks the bridge).
using ReadFn = std::function<Json(const std::string&)>;
using WriteFn = std::function<void(const std::string&, const Json&)>;
using ListFn = std::function<Json()>;

// Registers the in-process provider; an empty `read` ends provider mode.
void set_provider(ReadFn read, WriteFn write, ListFn list_tags = {});

// <LOCALAPPDATA or ~/.local/share>/Velquor/hmi_tag_bridge.json; reads only the environment.
std::filesystem::path discovery_path();
// The programs that publish a bridge: a discovery file counts only while the process it names
// runs one of these.
inline constexpr const char* STUDIO_PROGRAMS[] = {"velquor-studio", "run_runtime"};
// The discovery file's object, or an empty map for a missing, unreadable or malformed file, and
// for one whose integer "pid" and "pid_start" do not name a running studio of this user.
Json discovered();
// The bridge's base URL without trailing slashes, or empty text.
std::string bridge_url();
// The token to send with it, from the same source as the URL.
std::string bridge_token();
// True when a provider is registered or a bridge address is known; sends nothing.
bool available();

// One bridge request: GET without a payload, POST with it as JSON. Returns the decoded answer.
// BridgeError: no bridge known, an address that is not on this PC (only 127.0.0.1 and localhost
// are contacted), the bridge not reachable, an error status other than 404; NotFoundError for 404;
// BridgeTransportError for a failure after the request went out; JsonParseError for a success
// whose body is not JSON.
Json request(const std::string& path, const std::optional<Json>& payload = std::nullopt, double timeout = 3.0);

// {project, tags}: from the provider's list callable when there is one, else GET /tags.
Json list_tags();
// The studio's label print status (GET /label-project); always over the bridge.
Json get_label_project();
// POST /label-project {name, project}; always over the bridge.
Json send_label_project(const std::string& name, const Json& project);
// POST /label-project {remove: true}; always over the bridge.
Json remove_label_project();

class HmiTagDriver : public PLCDriver {
public:
    // Settings `host` ("hmi") and `port` (0), both unused.
    explicit HmiTagDriver(const Json& settings = Json::object());

    bool connect() override;
    void disconnect() override;
    Json read_tag(const std::string& address, const std::string& data_type = "") override;
    bool write_tag(const std::string& address, const Json& value, const std::string& data_type = "") override;
    // Many tags with one bridge request: a map from name to value of the names the studio knows.
    Json read_tags(const std::vector<std::string>& names);
};

}  // namespace velquor::label::hmi
