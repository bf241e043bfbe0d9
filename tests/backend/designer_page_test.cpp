// The designer page in headless Chromium, driven by Playwright, against the API in process and a
// printer on 127.0.0.1. Fails, and says what to install, when node, chromium or playwright-core
// is missing.
#include <gtest/gtest.h>

#include "support/programs.h"

#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>
#include <sstream>

#include "backend/api_client.h"
#include "peers/printer_peer.h"
#include "support/wait.h"

using namespace velquor;
using namespace velquor::test;
namespace fs = std::filesystem;

namespace {

// Runs a command; returns its exit status and what it printed.
std::pair<int, std::string> run(const std::string& cmd) {
    // Error output is merged into the same pipe, so the assertion messages below can show why a
    // command failed.
    std::FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
    std::string out;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    const int status = ::pclose(p);
    // A program that exits with 3 gives 3; one ended by a signal has no exit status and gives -1.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

}  // namespace

TEST(VornelDesignerPage, LoadsBuildsPreviewsPrintsSavesAndReopensInChromium) {
    const test::BrowserTools tools = test::browser_tools(VELQUOR_SOURCE_DIR);
    ASSERT_TRUE(tools.missing.empty()) << tools.missing;
    const fs::path& node = tools.node;
    const fs::path& chromium = tools.chromium;
    const fs::path& playwright = tools.playwright;

    // The real front end of the source tree is served here, not the minimal one ApiServer would
    // write.
    ApiServer s(fs::path(VELQUOR_SOURCE_DIR) / "frontend");
    PrinterPeer printer;
    const fs::path label_png = s.dir / "label.png";
    // The whole line passes through a shell, so text values are quoted. HOME points into the
    // test's folder, which keeps what the browser stores there out of the user's home.
    std::string env = "VORNEL_URL=" + quoted(backend::ui_url(s.server->port(), 1700000000, ApiServer::TOKEN)) +
                      " CHROMIUM=" + quoted(chromium.string()) + " PLAYWRIGHT_CORE=" + quoted(playwright.string()) +
                      " PRINTER_PORT=" + std::to_string(printer.port()) + " LABEL_PNG=" + quoted(label_png.string()) +
                      " HOME=" + quoted(s.dir.path().string());
    // Passed on only when set, so screenshots are optional.
    if (const char* shots = std::getenv("VORNEL_SCREENSHOT_DIR")) env += " SCREENSHOT_DIR=" + quoted(shots);
    const auto [status, out] =
        run("env " + env + " " + quoted(node.string()) + " " + quoted(std::string(VELQUOR_SOURCE_DIR) + "/tests/backend/designer_page.js"));
    ASSERT_EQ(status, 0) << out;
    // Exit status 0 alone does not show that the script reached its end; its last message does.
    EXPECT_NE(out.find("designer page: all checks passed"), std::string::npos) << out;

    // What the page did, seen from the program's side.
    EXPECT_TRUE(s.api->lifetime().last_seen());
    // The bye may still be on its way when the script has ended, so it is waited for.
    EXPECT_TRUE(wait_until([&] { return s.api->lifetime().bye_at().has_value(); }, std::chrono::seconds(30)))
        << "no bye when the page closed";

    const auto jobs = printer.wait_jobs(3);
    // Fatal on a wrong count, because the lines below index three jobs.
    ASSERT_EQ(jobs.size(), 3u) << out;
    // The first job still carries the placeholder {{lot}} as text; the other two carry A1 and B2
    // in its place.
    EXPECT_NE(jobs[0].find("^FDPallet {{lot}}^FS"), std::string::npos) << jobs[0];
    EXPECT_NE(jobs[1].find("^FDPallet A1^FS"), std::string::npos) << jobs[1];
    EXPECT_NE(jobs[1].find("^FDS-0001^FS"), std::string::npos) << jobs[1];
    EXPECT_NE(jobs[2].find("^FDPallet B2^FS"), std::string::npos) << jobs[2];
    // A ZPL label format opens with ^XA, so each job must start with it, not merely contain it.
    for (const auto& j : jobs) EXPECT_EQ(j.rfind("^XA", 0), 0u);

    // Read from disk, so this checks what was really saved and not what the page believes it
    // saved.
    const Json saved = read_json_file(s.dir / "Projects" / "Pallet Line 3.json");
    EXPECT_EQ(saved["printer_type"], "zebra");
    EXPECT_EQ(saved["spec"]["width_mm"], 60);
    EXPECT_EQ(saved["spec"]["elements"].size(), 3u);
    EXPECT_EQ(saved["connection"]["host"], "127.0.0.1");
    EXPECT_EQ(saved["connection"]["port"], printer.port());
    EXPECT_TRUE(fs::is_regular_file(s.dir / "Projects" / "Pallet Line 3_Run.bat"));

    // The canvas draws real symbols: a barcode reader finds the row's serial number in it.
    const fs::path zbarimg = on_path("zbarimg");
    ASSERT_FALSE(zbarimg.empty()) << "zbarimg (zbar-tools) is not installed: run scripts/setup";
    const auto [zrc, decoded] = run(quoted(zbarimg.string()) + " -q " + quoted(label_png.string()));
    // zbarimg prints the symbol type before the data, so this checks both the kind of barcode and
    // its content.
    EXPECT_NE(decoded.find("CODE-128:S-0002"), std::string::npos) << decoded;
}
