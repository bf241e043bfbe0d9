/*
 * Reads and writes studio tags either through registered in-process callables or through HTTP
 * requests to the studio's bridge. Each operation looks up the provider anew, so registering or
 * removing one switches the path of later calls. On the bridge path, request() finds the address,
 * checks that it is on this PC, adds the token and turns the outcome into the label engine's error
 * types. The discovery file is used only while it names a running studio process of this user.
 * HmiTagDriver holds no open connection: its `connected` flag just records the last known state.
 */
#include "label_engine/plc/hmi.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <limits>
#include <sstream>
#include <string_view>
#include <system_error>

#include <curl/curl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utf8proc.h>

#include "core/json_codec.h"
#include "core/outside_file.h"
#include "core/process_spawn.h"
#include "core/py_text.h"
#include "label_engine/label_errors.h"
#include "label_engine/spec_values.h"

namespace velquor::label::hmi {
namespace {

struct Provider {
    ReadFn read;
    WriteFn write;
    ListFn list;
};

std::mutex provider_mutex;
// Null means no provider is registered. Access goes through provider_mutex; the Provider it points
// to is const and is replaced as a whole, not edited.
std::shared_ptr<const Provider> provider_instance;

// Hands out a shared reference, so the callables run without the lock held and stay alive for a
// call in progress even if set_provider replaces them meanwhile.
std::shared_ptr<const Provider> provider() {
    std::lock_guard lock(provider_mutex);
    return provider_instance;
}

// An unset variable and an empty one both give empty text, so setting VELQUOR_HMI_BRIDGE to
// nothing falls back to the discovery file.
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::filesystem::path home_dir() {
    if (const char* h = std::getenv("HOME"); h && *h) return h;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return std::filesystem::current_path();
}

std::string member_text(const Json& map, const char* key) {
    const Json* v = find_field(map, key);
    return v && v->is_string() ? v->get<std::string>() : std::string();
}

bool valid_utf8(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size()) {
        utf8proc_int32_t cp;
        const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                                        static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
        // A negative result marks an invalid sequence. Stopping on zero as well keeps the loop
        // from standing still.
        if (n <= 0) return false;
        i += static_cast<std::size_t>(n);
    }
    return true;
}

// Driver calls may come from several threads, and call_once makes later callers wait until the
// first has finished the global setup.
void curl_init_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::size_t collect(char* data, std::size_t size, std::size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    // curl takes any count other than the one it passed in as a write error and ends the transfer.
    return size * n;
}

// The bridge only ever listens on this PC; an address from the environment or a discovery file
// that points elsewhere is refused before anything is sent (the token must not leave the PC).
void require_loopback(const std::string& url) {
    // Taking the URL apart with curl's own parser, not by text search, compares the real host
    // part, without port, path or user name.
    CURLU* u = curl_url();
    bool ok = false;
    if (u && curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char* scheme = nullptr;
        char* host = nullptr;
        if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
            std::string h = host, s = scheme;
            // Host names ignore case, so "LocalHost" passes. The comparison is by exact text:
            // other names or addresses are refused even if they lead to this PC.
            for (char& c : h) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
            ok = (s == "http" || s == "https") && (h == "127.0.0.1" || h == "localhost");
        }
        // The two texts belong to this function once curl_url_get returns them. They are freed
        // before the throw below, and curl_free accepts the null left by a failed call.
        curl_free(scheme);
        curl_free(host);
    }
    if (u) curl_url_cleanup(u);
    if (!ok) throw BridgeError("HMI bridge address is not on this PC (only 127.0.0.1 or localhost): " + url);
}

// The process `pid` runs as this user and its program is a studio's.
bool own_studio_process(pid_t pid) {
    const std::string proc = "/proc/" + std::to_string(pid);
    struct stat st {};
    // The owner of the /proc entry stands for the user the process runs as; a process that has
    // ended has no entry and fails here.
    if (::stat(proc.c_str(), &st) != 0 || st.st_uid != ::getuid()) return false;
    std::error_code ec;
    std::string program = std::filesystem::read_symlink(proc + "/exe", ec).filename().string();
    if (ec) return false;
    // A program file replaced while it runs (an update) reads "<name> (deleted)".
    constexpr std::string_view deleted = " (deleted)";
    if (program.ends_with(deleted)) program.resize(program.size() - deleted.size());
    for (const char* name : STUDIO_PROGRAMS)
        if (program == name) return true;
    return false;
}

// Both "pid" and "pid_start" are integers, and name a process that runs now and is a studio.
bool names_running_studio(const Json& doc) {
    const Json* pid = find_field(doc, "pid");
    const Json* at = find_field(doc, "pid_start");
    if (!pid || !at || !pid->is_number_integer() || !at->is_number_integer()) return false;
    // Range checks come before the casts: a number beyond pid_t could turn into another process's,
    // and a negative start would become a huge unsigned one.
    const std::int64_t n = pid->get<std::int64_t>();
    if (n <= 0 || n > std::numeric_limits<pid_t>::max() || at->get<std::int64_t>() < 0) return false;
    // Process numbers are reused. If a studio ran as 4321 and a later program gets 4321, the start
    // ticks differ and the file is rejected.
    const auto started = process_start_ticks(static_cast<pid_t>(n));
    if (!started || *started != static_cast<unsigned long long>(at->get<std::int64_t>())) return false;
    return own_studio_process(static_cast<pid_t>(n));
}

[[noreturn]] void unknown_tag(const std::string& name) { throw NotFoundError("Unknown HMI tag '" + name + "'"); }

}  // namespace

// Without `read` the pointer stays null and later calls use the bridge. The new provider is built
// before the lock is taken, so the lock covers only the swap.
void set_provider(ReadFn read, WriteFn write, ListFn list_tags) {
    std::shared_ptr<const Provider> p;
    if (read) p = std::make_shared<const Provider>(Provider{std::move(read), std::move(write), std::move(list_tags)});
    std::lock_guard lock(provider_mutex);
    provider_instance = std::move(p);
}

std::filesystem::path discovery_path() {
    const std::string local = env("LOCALAPPDATA");
    const std::filesystem::path base = local.empty() ? home_dir() / ".local" / "share" : std::filesystem::path(local);
    return base / "Velquor" / "hmi_tag_bridge.json";
}

Json discovered() {
    try {
        // Never waits on a pipe planted under the name, nor reads more than a discovery file holds.
        const std::string text = read_outside_file(discovery_path(), 64 * 1024);
        if (!valid_utf8(text)) return Json::object();
        Json doc = json_loads(text);
        if (!doc.is_object()) return Json::object();
        // A file its bridge left behind (the studio killed), or one that anybody wrote, names a
        // port that anyone may listen on: the token goes only where a running studio of this user
        // published it.
        if (!names_running_studio(doc)) return Json::object();
        return doc;
    } catch (const std::exception&) {
        return Json::object();
    }
}

// The discovery file is read again at each call, so a studio restarted on another port is found by
// the next request without a reconnect.
std::string bridge_url() {
    std::string url = env(ENV_URL);
    if (url.empty()) url = member_text(discovered(), "url");
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

std::string bridge_token() {
    // With an address from the environment, the token comes from there too, even when empty; the
    // discovery file's token is not sent to an address it was not published for.
    if (!env(ENV_URL).empty()) return env(ENV_TOKEN);
    return member_text(discovered(), "token");
}

bool available() { return provider() != nullptr || !bridge_url().empty(); }

Json request(const std::string& path, const std::optional<Json>& payload, double timeout) {
    const std::string base = bridge_url();
    if (base.empty()) throw BridgeError("HMI project tags need Velquor Studio (Dev Tool or Runtime) running on this PC — none found");
    // Must come before the transfer, which carries the token in a header.
    require_loopback(base);
    const std::string token = bridge_token();
    curl_init_once();

    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) throw BridgeError("Velquor Studio / Runtime is not reachable (is it running?): cannot start an HTTP request");
    // An empty header value needs curl's "name;" form to be sent at all.
    std::string token_header = token.empty() ? "X-Bridge-Token;" : "X-Bridge-Token: " + token;
    curl_slist* headers = curl_slist_append(nullptr, token_header.c_str());
    // curl keeps only a pointer to the header list, so the guard has to outlive curl_easy_perform.
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(headers, curl_slist_free_all);
    std::string body;
    const std::string url = base + path;
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // An empty proxy text overrides proxy variables in the environment, which could otherwise
    // carry a loopback request, and its token, to another machine.
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    // A redirect is not followed, since its target would not have passed require_loopback; a 3xx
    // answer ends below as a BridgeError.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // The default of 3.0 seconds gives 3000 ms for connecting. The stall limit below takes whole
    // seconds, so 0.5 becomes 500 ms here but 1 second there. The transfer as a whole has no
    // limit: an answer that keeps arriving may take longer.
    const long timeout_ms = static_cast<long>(std::ceil(timeout * 1000));
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
    // Each wait for the answer: fail when nothing arrives for `timeout` seconds.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, std::max(1L, static_cast<long>(std::ceil(timeout))));
    if (payload) {
        body = json_dumps(*payload);
        headers = curl_slist_append(headers, "Content-Type: application/json");
        // Appending to a list that has entries returns the same head. The guard lets go first,
        // because resetting it to the pointer it already holds would free the list still in use.
        header_list.release();
        header_list.reset(headers);
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        // curl does not copy these bytes, so `body` is declared outside this block to live until
        // the transfer ends.
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    }
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    std::string answer;
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &answer);
    char error_buffer[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);

    const CURLcode rc = curl_easy_perform(c);
    if (rc != CURLE_OK) {
        const std::string reason = error_buffer[0] ? error_buffer : curl_easy_strerror(rc);
        // A connect time of zero means that no connection came about, so a timeout then counts as
        // not delivered. A timeout after connecting is a transport error, because the studio may
        // already have acted on the request, which matters for writes.
        curl_off_t connect_time = 0;
        curl_easy_getinfo(c, CURLINFO_CONNECT_TIME_T, &connect_time);
        const bool not_delivered = rc == CURLE_COULDNT_RESOLVE_HOST || rc == CURLE_COULDNT_RESOLVE_PROXY ||
                                   rc == CURLE_COULDNT_CONNECT || rc == CURLE_SEND_ERROR ||
                                   (rc == CURLE_OPERATION_TIMEDOUT && connect_time == 0);
        if (not_delivered) throw BridgeError("Velquor Studio / Runtime is not reachable (is it running?): " + reason);
        throw BridgeTransportError("HMI bridge answer failed: " + reason);
    }
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200 && status <= 299) {
        if (!valid_utf8(answer)) throw BridgeTransportError("HMI bridge answer is not UTF-8 text");
        // A body that is not JSON makes json_loads throw, and that error reaches the caller as it
        // is.
        return json_loads(answer);
    }
    // The error body is optional help: if it is not JSON or has no "detail", the text stays empty
    // and the status decides the message, such as "HMI bridge error 500".
    std::string detail;
    try {
        const Json err = json_loads(answer);
        if (const Json* d = find_field(err, "detail"); d && !d->is_null()) detail = text_form(*d);
    } catch (const std::exception&) {
    }
    if (status == 404) throw NotFoundError(detail.empty() ? "Unknown HMI tag" : detail);
    throw BridgeError(detail.empty() ? "HMI bridge error " + std::to_string(status) : detail);
}

Json list_tags() {
    // A provider registered without a list callable falls through to the bridge, although its
    // reads and writes stay in process.
    if (auto p = provider(); p && p->list) {
        Json out = Json::object();
        out["project"] = "";
        out["tags"] = p->list();
        return out;
    }
    return request("/tags");
}

Json get_label_project() { return request("/label-project"); }

Json send_label_project(const std::string& name, const Json& project) {
    Json payload = Json::object();
    payload["name"] = name;
    payload["project"] = project;
    return request("/label-project", payload);
}

// Shares its path with send_label_project; the "remove" member in place of "name" and "project"
// tells the two requests apart.
Json remove_label_project() {
    Json payload = Json::object();
    payload["remove"] = true;
    return request("/label-project", payload);
}

HmiTagDriver::HmiTagDriver(const Json& settings)
    : PLCDriver(setting_text(settings, "host", std::string("hmi")), setting_int(settings, "port", 0)) {}

// With a provider there is nothing to reach, so this succeeds at once. Otherwise a ping tests
// address, token and studio together, and any failure ends up in last_error instead of being
// thrown.
bool HmiTagDriver::connect() {
    if (provider()) {
        connected = true;
        return true;
    }
    try {
        request("/ping");
        connected = true;
        _error.reset();
    } catch (const std::exception& e) {
        connected = false;
        _error = e.what();
    }
    return connected;
}

// Each request opens and closes its own HTTP handle, so there is nothing here to release.
void HmiTagDriver::disconnect() { connected = false; }

// Does not look at `connected`: a read works without a prior connect. Blanks around the name are
// removed first, and a name of blanks alone is refused before anything is sent.
Json HmiTagDriver::read_tag(const std::string& address, const std::string&) {
    const std::string name = std::string(py_strip(address));
    if (name.empty()) throw InvalidArgumentError("No HMI tag selected");
    if (auto p = provider()) {
        try {
            return p->read(name);
        } catch (const NotFoundError&) {
            unknown_tag(name);
        }
    }
    Json names = Json::array();
    names.push_back(name);
    Json payload = Json::object();
    payload["names"] = names;
    Json answer;
    try {
        answer = request("/read", payload);
    } catch (const NotFoundError&) {
        unknown_tag(name);
    } catch (const BridgeError&) {
        // With the flag cleared, the next ping goes through connect() and tests the bridge again.
        // An unknown tag leaves the flag alone, since the studio did answer.
        connected = false;
        throw;
    }
    const Json* values = find_field(answer, "values");
    const Json* v = values ? find_field(*values, name) : nullptr;
    // A name absent from "values" is an unknown tag, while a name present with null is a valid
    // read that returns null.
    if (!v) unknown_tag(name);
    return *v;
}

Json HmiTagDriver::read_tags(const std::vector<std::string>& names) {
    if (provider()) {
        Json out = Json::object();
        // The result is keyed by the name as given, although read_tag trims it for the lookup.
        for (const std::string& n : names) out[n] = read_tag(n);
        return out;
    }
    Json payload = Json::object();
    payload["names"] = names;
    const Json answer = request("/read", payload);
    const Json* values = find_field(answer, "values");
    // An answer without a "values" object yields an empty map, not an error, so callers must check
    // for the names they need.
    return values && values->is_object() ? *values : Json::object();
}

// Failures leave as exceptions from the provider or from request(), so a return always means true.
bool HmiTagDriver::write_tag(const std::string& address, const Json& value, const std::string&) {
    const std::string name = std::string(py_strip(address));
    if (auto p = provider()) {
        p->write(name, value);
        return true;
    }
    Json payload = Json::object();
    payload["name"] = name;
    payload["value"] = value;
    request("/write", payload);
    return true;
}

}  // namespace velquor::label::hmi
