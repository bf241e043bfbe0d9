/*
 * Gives a test a running server with a temporary folder of its own, and one function through which
 * the requests pass. ApiServer prepares a front end if none is given, builds the API, binds the
 * server, tells the API its port and only then starts serving. Its request helpers add the launch
 * token and call http(), which collects status, headers and body in a Reply. Calling http()
 * directly sends a request without the token. A transfer that fails gives status 0, not an
 * exception.
 */
#pragma once
// The label program's API in process, on 127.0.0.1 and a port from the system, with a libcurl
// client that talks to it as a browser page would.
#include <curl/curl.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "backend/api.h"
#include "backend/http_server.h"
#include "core/json_codec.h"
#include "support/temp_dir.h"

namespace velquor::test {

// `status` stays 0 when the transfer did not complete, for instance on a time-out; body and
// headers may then hold only a part.
struct Reply {
    long status = 0;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;

    Json json() const { return json_loads(body); }
    // The header's value, or "<none>".
    std::string header(const std::string& name) const {
        // The first match wins when a header is repeated.
        for (const auto& [k, v] : headers)
            if (backend::header_name_equal(k, name)) return v;
        return "<none>";
    }
    bool has_header(const std::string& name) const { return header(name) != "<none>"; }
    // Throws when the body has no "detail", which GoogleTest reports as a failure of the running
    // test.
    Json detail() const { return json().at("detail"); }
};

// One request. `headers` are "Name: value" lines; a "Host:" line replaces curl's own.
inline Reply http(const std::string& method, const std::string& url, const std::string& body = "",
                  const std::vector<std::string>& headers = {}) {
    Reply reply;
    // As a browser sends it: blanks, quotes and non-ASCII bytes percent-encoded.
    std::string encoded;
    // Unsigned, so bytes from 0x80 up compare correctly and print as two hex digits: "é" (C3 A9)
    // becomes %C3%A9. A "%" is left alone, so escapes written by a test, such as %2e, arrive as
    // written.
    for (unsigned char ch : url) {
        if (ch == ' ' || ch == '"' || ch >= 0x80) {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", ch);
            encoded += buf;
        } else {
            encoded += static_cast<char>(ch);
        }
    }
    CURL* c = curl_easy_init();
    curl_easy_setopt(c, CURLOPT_URL, encoded.c_str());
    // Ignores proxy settings of the environment, which could otherwise divert a request meant for
    // the local server.
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    // Without this curl would resolve "/../" itself and the server would not get to see such a
    // path.
    curl_easy_setopt(c, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 60L);
    // HEAD needs curl's own option: given only as a method name, curl would wait for the body that
    // Content-Length announces.
    if (method == "HEAD") curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    else if (method != "GET") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
    // A POST without a body still takes this branch, so it goes out with a length of 0. curl does
    // not copy the bytes; `body` outlives the transfer. The explicit size keeps zero bytes inside
    // it.
    if (method == "POST" || !body.empty()) {
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    }
    curl_slist* list = nullptr;
    for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
    // curl adds these on its own; a request of a page has neither.
    list = curl_slist_append(list, "Expect:");
    // A bare "Name:" line makes curl leave that header out. Content-Type is dropped only when the
    // caller gave none; otherwise curl would add its form type to a POST.
    bool has_ct = false;
    for (const auto& h : headers) has_ct = has_ct || h.rfind("Content-Type:", 0) == 0;
    if (!has_ct) list = curl_slist_append(list, "Content-Type:");
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
    // The plus sign turns the lambda into a plain function pointer, which the variadic setopt
    // needs. Returning fewer bytes than offered would make curl abort the transfer.
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, +[](char* p, size_t s, size_t n, void* u) {
        static_cast<std::string*>(u)->append(p, s * n);
        return s * n;
    });
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply.body);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, +[](char* p, size_t s, size_t n, void* u) {
        std::string line(p, s * n);
        // The status line and the closing blank line have no colon and are skipped. "Allow: GET"
        // is stored as "Allow" and "GET".
        const auto colon = line.find(':');
        if (colon != std::string::npos) {
            std::string v = line.substr(colon + 1);
            while (!v.empty() && (v.front() == ' ')) v.erase(0, 1);
            while (!v.empty() && (v.back() == '\r' || v.back() == '\n')) v.pop_back();
            static_cast<Reply*>(u)->headers.emplace_back(line.substr(0, colon), v);
        }
        return s * n;
    });
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &reply);
    if (curl_easy_perform(c) == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status);
    // curl only borrows the list, so it is freed after the transfer.
    curl_slist_free_all(list);
    curl_easy_cleanup(c);
    return reply;
}

// A front-end folder of its own for each test, so tests can shape the page.
inline void write_minimal_frontend(const std::filesystem::path& dir) {
    write_file(dir / "index.html",
               "<!doctype html>\n<link rel=\"stylesheet\" href=\"style.css\">\n<script src=\"app.js\"></script>\n");
    write_file(dir / "app.js", "console.log('designer');\n");
    write_file(dir / "style.css", "body { margin: 0; }\n");
}

class ApiServer {
public:
    static constexpr const char* TOKEN = "0123456789abcdef0123456789abcdef";

    explicit ApiServer(std::filesystem::path frontend = {}) {
        if (frontend.empty()) {
            frontend = dir / "frontend";
            write_minimal_frontend(frontend);
        }
        api = std::make_unique<backend::VornelApi>(
            backend::ApiOptions{frontend, dir / "Projects", dir.path(), dir / "vornel", TOKEN, "1700000000"});
        // Port 0 lets the system choose, so the port is known only once the server is constructed.
        // The API is told it before start(), so no request is handled without it.
        server = std::make_unique<backend::HttpServer>(backend::HOST, 0, *api);
        api->set_port(server->port());
        server->start();
    }

    std::string base() const { return "http://127.0.0.1:" + std::to_string(server->port()); }
    std::string origin() const { return base(); }
    std::string token_header() const { return std::string(backend::TOKEN_HEADER) + ": " + TOKEN; }

    // A call of the designer page: token, and JSON content type when there is a body.
    Reply get(const std::string& path, std::vector<std::string> headers = {}) const {
        headers.push_back(token_header());
        return http("GET", base() + path, "", headers);
    }
    Reply post(const std::string& path, const Json& body, std::vector<std::string> headers = {}) const {
        return post_text(path, json_dumps(body), std::move(headers));
    }
    Reply post_text(const std::string& path, const std::string& body, std::vector<std::string> headers = {}) const {
        headers.push_back(token_header());
        headers.push_back("Content-Type: application/json");
        return http("POST", base() + path, body, headers);
    }
    Reply send(const std::string& method, const std::string& path, std::vector<std::string> headers = {}) const {
        headers.push_back(token_header());
        return http(method, base() + path, "", headers);
    }

    // Members are destroyed in reverse order: the server goes first, then the API it works on, and
    // the folder last.
    TempDir dir;
    std::unique_ptr<backend::VornelApi> api;
    std::unique_ptr<backend::HttpServer> server;
};

}  // namespace velquor::test
