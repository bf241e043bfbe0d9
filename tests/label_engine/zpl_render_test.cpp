// Renders our ZPL with zpl-renderer-js (installed into .deps by scripts/setup) and decodes the
// barcodes of the picture with zbarimg (Debian zbar-tools): the printed code must carry its data.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "label_engine/printer.h"
#include "label_engine/template_fill.h"
#include "label_engine/zpl.h"
#include "peers/printer_peer.h"
#include "support/temp_dir.h"

using namespace velquor::label;
using velquor::Json;
namespace fs = std::filesystem;

namespace {

// Looks in the usual directories before PATH and returns an empty string when the program is
// nowhere, which SetUp turns into a failure. The result is a full path that can be quoted into a
// shell command.
std::string find_program(const char* name) {
    for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
        const fs::path p = fs::path(dir) / name;
        if (fs::exists(p)) return p.string();
    }
    // getenv gives null when PATH is unset, and building the stream from null would be undefined.
    if (const char* path = std::getenv("PATH")) {
        std::stringstream ss(path);
        std::string dir;
        while (std::getline(ss, dir, ':'))
            if (!dir.empty() && fs::exists(fs::path(dir) / name)) return (fs::path(dir) / name).string();
    }
    return {};
}

// Runs a command line; its standard output, and the exit status in `status`.
std::string run(const std::string& command, int& status) {
    std::string out;
    // popen hands the text to the shell, so callers must quote their paths, and may use
    // redirections to choose what is captured.
    FILE* f = popen(command.c_str(), "r");
    if (!f) {
        status = -1;
        return out;
    }
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    // pclose returns the status in the form of waitpid, not the bare exit code. Comparing with 0
    // is still right, since 0 means a normal exit with code 0.
    status = pclose(f);
    return out;
}

// Arguments in order: the dependency directory, the ZPL file, the PNG to write, then width and
// height in millimetres. A rejected promise ends with exit code 1, which is how a rendering error
// reaches run()'s status.
const char* RENDER_JS = R"JS(
const path = require("path");
const fs = require("fs");
const { ready } = require(path.join(process.argv[2], "node_modules", "zpl-renderer-js"));
(async () => {
  const { api } = await ready;
  const zpl = fs.readFileSync(process.argv[3], "utf8");
  const png = await api.zplToBase64Async(zpl, Number(process.argv[5]), Number(process.argv[6]), 8);
  fs.writeFileSync(process.argv[4], Buffer.from(png, "base64"));
  process.exit(0);
})().catch((e) => { console.error(e); process.exit(1); });
)JS";

// Holds the tool paths and a temporary directory for the files passed between the two programs. A
// missing tool fails the test instead of skipping it, and the ASSERTs in SetUp keep the test body
// from running without one.
class ZplRender : public ::testing::Test {
protected:
    void SetUp() override {
        node = find_program("node");
        zbarimg = find_program("zbarimg");
        ASSERT_FALSE(node.empty()) << "node (Node.js) is not installed: run scripts/setup";
        ASSERT_FALSE(zbarimg.empty()) << "zbarimg is not installed (Debian zbar-tools): run scripts/setup";
        deps = fs::path(VELQUOR_SOURCE_DIR) / ".deps";
        ASSERT_TRUE(fs::exists(deps / "node_modules" / "zpl-renderer-js" / "package.json"))
            << "zpl-renderer-js is not installed in " << deps << ": run scripts/setup";
        velquor::test::write_file(dir / "render.js", RENDER_JS);
    }

    // The decoded symbols of the rendered label, one "TYPE:data" a line.
    std::string render_and_decode(const std::string& zpl, double width_mm, double height_mm) {
        velquor::test::write_file(dir / "label.zpl", zpl);
        int status = 0;
        // The single quotes keep paths with spaces whole. to_string writes 80 as "80.000000",
        // which Number() in the script reads back as 80.
        run("'" + node + "' '" + (dir / "render.js").string() + "' '" + deps.string() + "' '" + (dir / "label.zpl").string() +
                "' '" + (dir / "label.png").string() + "' " + std::to_string(width_mm) + " " + std::to_string(height_mm) +
                " 2>&1",
            status);
        EXPECT_EQ(status, 0) << "zpl-renderer-js failed";
        EXPECT_TRUE(fs::exists(dir / "label.png"));
        // The status is not looked at here: with no symbol found the output lacks the expected
        // line, and the caller's search fails and shows what was decoded.
        const std::string out = run("'" + zbarimg + "' -q '" + (dir / "label.png").string() + "' 2>/dev/null", status);
        return out;
    }

    std::string node, zbarimg;
    fs::path deps;
    velquor::test::TempDir dir;
};

}  // namespace

// Goes the whole way from template to picture: fill, generate, send over TCP, render, decode. What
// is rendered is the job the printer peer received, so damage on the way to it would show as well.
TEST_F(ZplRender, FilledLabelSentToThePrinterDecodesToItsData) {
    const Json spec = {{"width_mm", 80},
                       {"height_mm", 50},
                       {"elements",
                        {{{"type", "text"}, {"x_mm", 4}, {"y_mm", 3}, {"text", "Lot {{lot}}"}},
                         {{"type", "barcode"}, {"x_mm", 4}, {"y_mm", 10}, {"height_mm", 12}, {"data", "{{lot}}"}},
                         {{"type", "qrcode"}, {"x_mm", 50}, {"y_mm", 29}, {"cell_size", 5}, {"data", "SN {{serial}}"}}}}};
    // The serial is a JSON number, so the QR code also proves that it is written into the text as
    // plain 991.
    const Json row = {{"lot", "LOT-2024-0042"}, {"serial", 991}};
    velquor::test::PrinterPeer printer;
    send(Json{{"mode", "network"}, {"host", "127.0.0.1"}, {"port", printer.port()}}, generate_zpl(fill_spec(spec, row)));
    const auto jobs = printer.wait_jobs(1);
    ASSERT_EQ(jobs.size(), 1u);

    const std::string decoded = render_and_decode(jobs[0], 80, 50);
    EXPECT_NE(decoded.find("CODE-128:LOT-2024-0042"), std::string::npos) << decoded;
    EXPECT_NE(decoded.find("QR-Code:SN 991"), std::string::npos) << decoded;
}

TEST_F(ZplRender, Ean13AndRotatedCode128) {
    // The EAN-13 data has 12 digits, and the decoded code must carry the check digit as well: 20 +
    // 3 * 23 = 89, and 1 brings that to 90. The rotated code carries no readable text, leaving the
    // bars alone to be read.
    const Json spec = {{"width_mm", 60},
                       {"height_mm", 60},
                       {"elements",
                        {{{"type", "barcode"}, {"x_mm", 5}, {"y_mm", 5}, {"height_mm", 10}, {"symbology", "ean13"},
                          {"data", "400638133393"}},
                         {{"type", "barcode"}, {"x_mm", 10}, {"y_mm", 25}, {"height_mm", 10}, {"rotation", 90},
                          {"human_readable", false}, {"data", "R90"}}}}};
    const std::string decoded = render_and_decode(generate_zpl(spec), 60, 60);
    EXPECT_NE(decoded.find("EAN-13:4006381333931"), std::string::npos) << decoded;
    EXPECT_NE(decoded.find("CODE-128:R90"), std::string::npos) << decoded;
}
