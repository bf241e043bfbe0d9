/*
 * Decides how the program reaches the AI service and hands out ready clients for it. A developer
 * key leads to the direct path; without one, gateway_url picks an address and credential supplies
 * this installation's own secret. make_client and status keep their answers for a limited time in
 * TimedCache objects, while _gateway_json serves the account and purchase calls. Trouble with the
 * address, the credential or the connection is raised as AIUnavailable, with text meant for the
 * user.
 */
#include "builder/ai/ai_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <curl/curl.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "core/app_paths.h"
#include "core/json_codec.h"
#include "core/py_text.h"
#include "builder/ai/ai_client_http.h"

#ifndef VELQUOR_AI_GATEWAY_URL
#error "VELQUOR_AI_GATEWAY_URL is a build setting"
#endif
#ifndef VELQUOR_AI_CREDITS_PAGE
#error "VELQUOR_AI_CREDITS_PAGE is a build setting"
#endif

namespace velquor::ai_client {

namespace fs = std::filesystem;

const char* const DEFAULT_GATEWAY_URL = VELQUOR_AI_GATEWAY_URL;
const char* const CREDITS_PAGE = VELQUOR_AI_CREDITS_PAGE;

namespace {

// Guards g_clock, g_local_port and g_options. It is held just long enough to copy a value in or
// out, so no callback or network call runs under it.
std::mutex g_seam_mutex;
std::function<double()> g_clock;
int g_local_port = LOCAL_GATEWAY_PORT;
ClientOptions g_options;

// The clock is copied under the lock and called after its release, so a replacement clock may
// itself call the setters here without a deadlock.
double now() {
    std::function<double()> clock;
    {
        std::lock_guard g(g_seam_mutex);
        clock = g_clock;
    }
    if (clock) return clock();
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::string strip_slashes(std::string s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

std::string trimmed(const std::string& s) {
    try {
        return std::string(py_strip(s));
    } catch (const std::exception&) {
        return s;  // not UTF-8: no white space to speak of
    }
}

// One lock per cache, held for a single lookup or store, never across the network.
template <typename Value> class TimedCache {
public:
    std::optional<Value> get(const std::string& key, double ttl) {
        std::lock_guard g(_m);
        const auto it = _entries.find(key);
        // An entry is fresh while its age is below ttl; at exactly ttl it has expired. Expired
        // entries stay in the map until put replaces them. The clock runs here with _m held, so it
        // must not use this same cache.
        if (it == _entries.end() || !(now() - it->second.second < ttl)) return std::nullopt;
        return it->second.first;
    }
    void put(const std::string& key, Value v) {
        const double t = now();
        std::lock_guard g(_m);
        _entries[key] = {std::move(v), t};
    }

private:
    std::mutex _m;
    std::map<std::string, std::pair<Value, double>> _entries;
};

TimedCache<ClientPtr>& client_cache() {
    static TimedCache<ClientPtr> c;
    return c;
}
TimedCache<std::pair<bool, std::string>>& status_cache() {
    static TimedCache<std::pair<bool, std::string>> c;
    return c;
}
TimedCache<bool>& local_cache() {
    static TimedCache<bool> c;
    return c;
}

// A key typed into the environment never leaves it: the cache holds it in memory only.
std::string cache_key(const std::string& kind, const std::string& value) { return kind + '\n' + value; }

// Plain HTTP is allowed only on this PC: anywhere else the credential would travel in the clear.
void check_gateway_url(const std::string& url) {
    CURLU* u = curl_url();
    std::string scheme, host;
    // An address that curl cannot parse, such as one without a scheme, leaves both strings empty
    // and falls through to the throw.
    if (u && curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char* s = nullptr;
        char* h = nullptr;
        if (curl_url_get(u, CURLUPART_SCHEME, &s, 0) == CURLUE_OK && s) scheme = s;
        if (curl_url_get(u, CURLUPART_HOST, &h, 0) == CURLUE_OK && h) host = h;
        curl_free(s);
        curl_free(h);
    }
    if (u) curl_url_cleanup(u);
    if (scheme == "https") return;
    if (scheme == "http" && (host == "127.0.0.1" || host == "[::1]")) return;
    throw AIUnavailable("The AI gateway address " + url +
                        " is not usable: it must be an https:// address, or http:// on this PC (127.0.0.1).");
}

// The installation's gateway credential: 32 hex digits made once and kept in the data folder,
// readable by this user only.
std::string credential() {
    fs::path file;
    try {
        file = app_data_dir(true) / CREDENTIAL_FILE_NAME;
    } catch (const std::exception& e) {
        throw AIUnavailable(std::string("The AI gateway credential cannot be kept: the data folder is not usable (") +
                            e.what() + ").");
    }
    // Gives nothing when the file cannot be opened, which sends the caller on to make one, but
    // throws when the content is malformed: a damaged file is never silently replaced.
    const auto read = [&]() -> std::optional<std::string> {
        std::ifstream in(file, std::ios::binary);
        if (!in) return std::nullopt;
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        text = trimmed(text);
        if (text.size() != 32 || text.find_first_not_of("0123456789abcdef") != std::string::npos)
            throw AIUnavailable("The AI gateway credential in " + file.string() +
                                " is damaged. Remove the file to have a new one made.");
        return text;
    };
    if (auto v = read()) return *v;

    unsigned char raw[16];
    if (RAND_bytes(raw, sizeof raw) != 1) throw AIUnavailable("The AI gateway credential cannot be made (no random source).");
    static const char* hex = "0123456789abcdef";
    std::string value;
    for (unsigned char b : raw) {
        // High four bits first: the byte 0xA7 adds 'a' and then '7', so 16 bytes give the 32
        // digits that read demands.
        value += hex[b >> 4];
        value += hex[b & 15];
    }
    // Written whole to a private file, then linked into place: a second maker loses and reads ours.
    const fs::path tmp = file.string() + ".tmp-" + std::to_string(::getpid()) + "-" +
                         std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id()));
    // Mode 0600 is given at creation, so there is no moment when other users could open the file.
    // The process and thread in its name keep simultaneous makers apart.
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    bool ok = fd >= 0;
    if (ok) {
        // A short write counts as failure, and fsync comes before the link so that the final name
        // is not given to content still on its way to the disk.
        ok = ::write(fd, value.data(), value.size()) == static_cast<ssize_t>(value.size()) && ::fsync(fd) == 0;
        ok = ::close(fd) == 0 && ok;
    }
    // link refuses an existing target, where rename would replace it and leave two makers with
    // different credentials. EEXIST therefore counts as success: another maker's file is in place.
    if (ok && ::link(tmp.c_str(), file.c_str()) != 0 && errno != EEXIST) ok = false;
    ::unlink(tmp.c_str());
    // The file is read back instead of returning value, since another maker's credential may have
    // won. This also gives a result when our own write failed but another's succeeded.
    if (auto v = read()) return *v;
    if (!ok) throw AIUnavailable("The AI gateway credential cannot be stored in " + file.parent_path().string() + ".");
    throw AIUnavailable("The AI gateway credential cannot be read from " + file.string() + ".");
}

std::once_flag g_load_once;
// Written inside the call_once and read after it returns, which orders the two without a lock. The
// outcome is final: once curl_global_init has failed, load_component throws on each later call.
bool g_loaded = false;

// At most one warm-up thread; joined when the process ends.
struct WarmUpThread {
    std::mutex m;
    std::thread t;
    // The exit handler and the destructor both come here; the second finds nothing left to join.
    // The warm-up thread never takes m, so waiting with the lock held cannot deadlock.
    void join() {
        std::lock_guard g(m);
        if (t.joinable()) t.join();
    }
    ~WarmUpThread() { join(); }
};
WarmUpThread& warm_up_thread() {
    static WarmUpThread w;
    return w;
}

// The crypto library the client loads tears itself down in an exit handler of its own; a warm-up
// still loading it then touches freed locks (a crash, or an exit that never ends). Started first
// here, it registers no such handler; started earlier by another part of the program, its handler
// runs after ours (exit handlers run last-registered first), and ours waits for the warm-up.
void order_exit_after_warm_up() {
    static std::once_flag once;
    std::call_once(once, [] {
        OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
        std::atexit([] { warm_up_thread().join(); });
    });
}

}  // namespace

void set_clock(std::function<double()> clock) {
    std::lock_guard g(g_seam_mutex);
    g_clock = std::move(clock);
}

void set_local_gateway_port(int port) {
    std::lock_guard g(g_seam_mutex);
    g_local_port = port;
}

void set_client_options(const ClientOptions& options) {
    std::lock_guard g(g_seam_mutex);
    g_options = options;
}

ClientOptions client_options() {
    std::lock_guard g(g_seam_mutex);
    return g_options;
}

void load_component() {
    std::call_once(g_load_once, [] { g_loaded = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    if (!g_loaded)
        throw AIUnavailable("The AI service client (libcurl) is not installed in the Dev Tool's environment.");
}

void warm_up() {
    // This must come before order_exit_after_warm_up: the static object is then complete before
    // the exit handler is registered, so at exit the handler runs first and the object's
    // destructor after it.
    WarmUpThread& w = warm_up_thread();
    order_exit_after_warm_up();
    std::lock_guard g(w.m);
    // A finished thread that nobody has joined is still joinable, so repeated calls do not start a
    // second one.
    if (w.t.joinable()) return;
    w.t = std::thread([] {
        try {
            load_component();
        } catch (...) {
            // The next client creation reports it.
        }
    });
}

bool _local_gateway_up() {
    // The test is for a stored answer, not for its value: a cached false also returns here, so an
    // absent gateway is not probed again until LOCAL_TTL_S has passed.
    if (const auto cached = local_cache().get("up", LOCAL_TTL_S)) return *cached;
    int port = 0;
    {
        std::lock_guard g(g_seam_mutex);
        port = g_local_port;
    }
    bool up = false;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd >= 0) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        ::inet_pton(AF_INET, LOCAL_GATEWAY_HOST, &addr.sin_addr);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            up = true;
        } else if (errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            // Waits at most 300 ms. A refused connection also makes the socket ready, so readiness
            // alone proves nothing and SO_ERROR has to be read for the outcome.
            if (::poll(&p, 1, 300) == 1) {
                int err = 0;
                socklen_t len = sizeof err;
                up = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
            }
        }
        ::close(fd);
    }
    local_cache().put("up", up);
    return up;
}

// The environment wins, then a local gateway, then the build's address. The probe, and the short
// wait it can cost, comes in just when VELQUOR_AI_URL is blank.
std::string gateway_url() {
    const std::string from_env = trimmed(env("VELQUOR_AI_URL"));
    if (!from_env.empty()) return strip_slashes(from_env);
    if (_local_gateway_up()) return "http://" + std::string(LOCAL_GATEWAY_HOST) + ":" + std::to_string(LOCAL_GATEWAY_PORT);
    return strip_slashes(DEFAULT_GATEWAY_URL);
}

bool unconfigured_gateway(const std::string& url) {
    CURLU* u = curl_url();
    std::string host;
    if (u && curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char* h = nullptr;
        if (curl_url_get(u, CURLUPART_HOST, &h, 0) == CURLUE_OK && h) host = h;
        curl_free(h);
    }
    if (u) curl_url_cleanup(u);
    while (!host.empty() && host.back() == '.') host.pop_back();
    for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string reserved = ".invalid";
    return host == "invalid" || (host.size() > reserved.size() && host.ends_with(reserved));
}

std::string unreachable_message() {
    const std::string url = gateway_url();
    if (unconfigured_gateway(url)) {
        // Nothing was tried on the network: say what is missing and where each way in is set.
        return "No AI service is configured: this build's AI gateway address (" + url +
               ") is the unconfigured default. Start an AI gateway on this PC (" + LOCAL_GATEWAY_HOST + ":" +
               std::to_string(LOCAL_GATEWAY_PORT) +
               ", found by itself), set VELQUOR_AI_URL to a gateway's address, or give a developer key in "
               "ANTHROPIC_API_KEY before starting the studio. The owner of a build sets its gateway with the "
               "CMake setting VELQUOR_AI_GATEWAY_URL.";
    }
    if (url == strip_slashes(DEFAULT_GATEWAY_URL)) {
#ifdef _WIN32
        return "Could not reach the AI service (" + url +
               "). Check the internet connection. On a development PC, start the local gateway first "
               "(Velquor_AI_Gateway\\Start_Gateway_Local.bat) -- the Dev Tool then finds it by itself.";
#else
        // The gateway's start script is a Windows batch file; elsewhere the user needs the
        // address the studio looks at and the setting that moves it.
        return "Could not reach the AI service (" + url +
               "). Check the internet connection, or start a local AI gateway on " + LOCAL_GATEWAY_HOST + ":" +
               std::to_string(LOCAL_GATEWAY_PORT) +
               " (the Dev Tool then finds it by itself), or set VELQUOR_AI_URL to the gateway's address.";
#endif
    }
    return "Could not reach the AI service (" + url + "). Is the gateway running?";
}

ClientPtr _new_client(const std::string& key) {
    load_component();
    if (!key.empty()) {
        // As the service's own clients do, a developer may point the direct path elsewhere.
        std::string base = trimmed(env("ANTHROPIC_BASE_URL"));
        if (base.empty()) base = SERVICE_BASE_URL;
        // The header list is empty: the installation's credential goes to gateways and not to the
        // direct address.
        return std::make_shared<const MessagesClient>(base, key, std::vector<Header>{}, client_options());
    }
    const std::string url = gateway_url();
    // The check stands before credential(), so a refused address neither receives the credential
    // nor causes one to be made.
    check_gateway_url(url);
    return std::make_shared<const MessagesClient>(url, GATEWAY_PLACEHOLDER_KEY,
                                                  std::vector<Header>{{CREDENTIAL_HEADER, credential()}}, client_options());
}

// An explicit key wins over the environment. The cache key holds the developer key or the current
// gateway address, so a change of either gives a different client at once. Two threads that miss
// together may each build one, and both clients remain valid.
ClientPtr make_client(const std::string& api_key) {
    const std::string key = !api_key.empty() ? api_key : env("ANTHROPIC_API_KEY");
    const std::string ck = !key.empty() ? cache_key("direct", key) : cache_key("gateway", gateway_url());
    if (auto cached = client_cache().get(ck, CACHE_TTL_S)) return *cached;
    ClientPtr client = _new_client(key);
    client_cache().put(ck, client);
    return client;
}

// Sends no request to the service: it judges the address and the credential alone, and may create
// the credential file on the way. A failure caught below is stored like a success, so its message
// can outlive the cause by up to CACHE_TTL_S.
std::pair<bool, std::string> status(const std::string& api_key) {
    if (!api_key.empty() || !env("ANTHROPIC_API_KEY").empty()) return {true, "AI: direct Anthropic API (developer key)"};
    if (auto cached = status_cache().get("gateway", CACHE_TTL_S)) return *cached;
    std::pair<bool, std::string> result;
    try {
        const std::string url = gateway_url();
        // The build's unconfigured default is no service: said before a send fails on it, in the
        // words the failed send would use. Not kept, so a local gateway started later is seen as
        // soon as the address probe sees it.
        if (unconfigured_gateway(url)) return {false, unreachable_message()};
        check_gateway_url(url);
        (void)credential();
        const bool other = url != strip_slashes(DEFAULT_GATEWAY_URL);
        result = {true, std::string("AI: Velquor AI service") + (other ? " via the local gateway" : "")};
    } catch (const AIUnavailable& e) {
        result = {false, e.what()};
    }
    status_cache().put("gateway", result);
    return result;
}

// Makes one attempt, with no retry. An empty 2xx body is read as an empty object; a status outside
// that range becomes an AIUnavailable.
Json _gateway_json(const std::string& method, const std::string& path, double timeout) {
    load_component();
    const std::string base = gateway_url();
    check_gateway_url(base);
    const std::string secret = credential();
    http::Request r;
    r.method = method;
    r.url = base + path;
    r.header_lines = {std::string(CREDENTIAL_HEADER) + ": " + secret, "content-type: application/json"};
    if (method == "POST") r.body = std::string("{}");
    r.connect_timeout_s = timeout;
    r.timeout_s = timeout;
    http::Reply reply;
    try {
        reply = http::perform(r);
    } catch (const http::Failure& f) {
        if (f.kind == http::Failure::Kind::TooLarge) throw AIUnavailable(f.what());
        throw AIUnavailable(unreachable_message());
    }
    if (reply.status >= 200 && reply.status < 300) return json_loads(reply.body.empty() ? std::string("{}") : reply.body);
    std::string message;
    try {
        const Json doc = json_loads(reply.body);
        if (doc.is_object()) {
            const auto e = doc.find("error");
            // Both shapes are read: {"error": "no credits"} and {"error": {"message": "no
            // credits"}} give the same text.
            if (e != doc.end() && e->is_string()) message = e->get<std::string>();
            else if (e != doc.end() && e->is_object() && e->contains("message") && (*e)["message"].is_string())
                message = (*e)["message"].get<std::string>();
        }
    } catch (const std::exception&) {
        message.clear();
    }
    message = mask_secrets(message, {secret});
    if (message.empty()) message = "The AI service answered " + std::to_string(reply.status) + ".";
    throw AIUnavailable(message);
}

Json account() { return _gateway_json("GET", "/v1/velquor/usage"); }

std::string purchase_url() {
    const Json d = _gateway_json("POST", "/v1/velquor/credits/link");
    if (!d.is_object()) throw AIUnavailable("The AI service gave no purchase link.");
    // A 2xx reply may carry an error in place of the link, so url is looked for first and a text
    // in error second.
    if (const auto u = d.find("url"); u != d.end() && u->is_string() && !u->get<std::string>().empty())
        return u->get<std::string>();
    if (const auto e = d.find("error"); e != d.end() && e->is_string() && !e->get<std::string>().empty())
        throw AIUnavailable(e->get<std::string>());
    throw AIUnavailable("The AI service gave no purchase link.");
}

}  // namespace velquor::ai_client
