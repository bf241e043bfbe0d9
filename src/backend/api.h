#pragma once
// The label program's HTTP application: the designer page under /ui and the /api routes, behind
// these layers, outermost first: errors (500), no-cache for /ui, the host check, the cross-origin
// layer with the origin check, routing, the access token and content type of /api calls, request
// model validation (422 with a list of problems), then the handler.
//
// The API can print, write PLC addresses and studio tags, and every web page in the user's browser
// can send requests to 127.0.0.1. So besides listening on loopback only it answers only requests
// addressed to 127.0.0.1 or localhost at its own port (no DNS rebinding), refuses state-changing
// requests from a foreign Origin, and serves /api only to callers that send the per-launch token
// that the launcher puts into the page's address.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "backend/http_types.h"
#include "backend/lifetime.h"
#include "backend/models.h"
#include "backend/projects.h"
#include "core/json.h"

namespace velquor::backend {

inline constexpr const char* HOST = "127.0.0.1";
inline constexpr const char* TOKEN_HEADER = "X-Vornel-Token";
// The deepest nesting of objects and arrays a request body may have: a label's spec map holds
// a handful of levels, and deeper documents only cost time and disk.
inline constexpr std::size_t MAX_BODY_NESTING = 32;

// A handler's refusal: answered with `status` and {"detail": message}.
class HttpError : public std::runtime_error {
public:
    HttpError(int status, const std::string& detail) : std::runtime_error(detail), _status(status) {}
    int status() const { return _status; }

private:
    int _status;
};

struct ApiOptions {
    std::filesystem::path frontend_dir;  // the designer page; must exist
    std::filesystem::path projects_dir;  // the "Projects" folder
    std::filesystem::path program_dir;   // where the windowless runtime is looked for
    std::filesystem::path executable;    // the running program
    std::string token;                   // the per-launch access token of /api
    std::string asset_version;           // empty: the whole seconds since the epoch, now
};

// 32 random hexadecimal digits.
std::string new_api_token();
// The page's address: http://127.0.0.1:<port>/ui/?v=<start_seconds>#token=<token>. The token
// travels in the fragment, which the browser never sends to a server or in a Referer.
std::string ui_url(std::uint16_t port, long long start_seconds, const std::string& token);

class VornelApi {
public:
    // Throws std::runtime_error when the front-end folder does not exist.
    explicit VornelApi(ApiOptions options);

    // The port the application is served on; the host, origin and cross-origin checks use it.
    void set_port(std::uint16_t port) { _port = port; }
    std::uint16_t port() const { return _port; }

    // Every layer; never throws.
    HttpResponse handle(const HttpRequest& request) noexcept;
    // The same layers on a request whose header is in and whose body is not: the answer when the
    // header alone settles it (a foreign host or origin, no token, a wrong content type, an
    // unknown path), so that a refused body is never read; nullopt when the body is needed, and
    // for a request without a body. Never throws; safe on any thread.
    std::optional<HttpResponse> check_head(const HttpRequest& request) noexcept;

    Lifetime& lifetime() { return _lifetime; }
    ProjectStore& projects() { return _projects; }
    const std::string& asset_version() const { return _asset_version; }
    const std::string& token() const { return _options.token; }

    struct Context {
        const HttpRequest& request;
        Json body;                                  // the checked model, or null
        std::map<std::string, std::string> params;  // path parameters, percent-decoded
    };
    using Handler = std::function<HttpResponse(Context&)>;
    struct Route {
        std::string method;
        std::vector<std::string> segments;  // "{name}" is a parameter
        const Model* model;                 // JSON body model, or nullptr
        Handler handler;
    };

private:
    void add(const std::string& method, const std::string& path, const Model* model,
             std::function<Json(Context&)> handler);
    void register_routes();

    // The layers. With `head_only` the body is not there yet: they answer what they can refuse
    // on the header and give nullopt where the body would be needed.
    std::optional<HttpResponse> handle_no_cache(const HttpRequest& request, const std::string& path, bool head_only);
    std::optional<HttpResponse> handle_cors(const HttpRequest& request, const std::string& path, bool head_only);
    std::optional<HttpResponse> route(const HttpRequest& request, const std::string& path, bool head_only);
    std::optional<HttpResponse> run(const Route& r, const HttpRequest& request,
                                    std::map<std::string, std::string> params, bool head_only);
    HttpResponse ui_index();
    HttpResponse static_file(const HttpRequest& request, const std::string& path);
    bool own_origin(const std::string& origin) const;

    ApiOptions _options;
    std::filesystem::path _frontend_dir;
    std::string _asset_version;
    std::atomic<std::uint16_t> _port{0};
    Lifetime _lifetime;
    ProjectStore _projects;
    std::vector<Route> _routes;
};

}  // namespace velquor::backend
