// Preview, printers and printing through the API, against a printer's raw port on 127.0.0.1.
#include <gtest/gtest.h>

#include <thread>

#include <boost/asio.hpp>

#include "backend/api_client.h"
#include "label_engine/zpl.h"
#include "peers/printer_peer.h"

using namespace velquor;
using namespace velquor::test;

namespace {

// A 50 x 30 mm template with one placeholder written tight, {{lot}}, and one with blanks inside
// the braces, {{ serial }}, so that the batch test covers both spellings.
Json print_label_spec() {
    return Json{{"width_mm", 50},
                {"height_mm", 30},
                {"elements",
                 {{{"type", "text"}, {"x_mm", 2}, {"y_mm", 3}, {"text", "Lot {{lot}}"}},
                  {{"type", "barcode"}, {"x_mm", 2}, {"y_mm", 10}, {"data", "{{ serial }}"}}}}};
}

Json printer(const PrinterPeer& p) { return Json{{"mode", "network"}, {"host", "127.0.0.1"}, {"port", p.port()}}; }

// GoogleTest builds a new fixture object for every test, so each one starts with an ApiServer of
// its own and no state carries over.
class VornelPrintRoutes : public ::testing::Test {
protected:
    ApiServer s;
};

}  // namespace

TEST_F(VornelPrintRoutes, GenerateIsAPreviewOfTheTemplateAsReceived) {
    Reply r = s.post("/api/generate", {{"printer_type", "zebra"}, {"spec", print_label_spec()}});
    ASSERT_EQ(r.status, 200) << r.body;
    const std::string zpl = r.json()["commands"];
    // The route must return what the generator gives when called directly with the same spec,
    // placeholders included, as a preview has no row to fill them from.
    EXPECT_EQ(zpl, label::generate_zpl(print_label_spec()));
    EXPECT_NE(zpl.find("Lot {{lot}}"), std::string::npos);
    EXPECT_EQ(s.post("/api/generate", {{"printer_type", "honeywell_zpl"}, {"spec", print_label_spec()}}).json()["commands"], zpl);
    r = s.post("/api/generate", {{"printer_type", "tsc"}, {"spec", print_label_spec()}});
    EXPECT_NE(r.json()["commands"].get<std::string>().find("SIZE 50 mm,30 mm"), std::string::npos);

    // Type names match exactly, letter case included: "zebra" works and "Zebra" does not. The
    // empty name is refused with the same text around an empty pair of quotes.
    for (const char* type : {"Zebra", "TSC", "epson", ""}) {
        r = s.post("/api/generate", {{"printer_type", type}, {"spec", print_label_spec()}});
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.detail(), std::string("Unknown printer_type '") + type + "'");
    }
}

TEST_F(VornelPrintRoutes, SpecErrorsAreRefusedWithTheGeneratorsText) {
    struct Case {
        Json spec;
        std::string detail;
    };
    // The second case lacks both x_mm and the text, and the answer names x_mm alone: the first
    // problem found is the one reported. Both printer languages must word it the same way.
    for (const Case& c : {Case{{{"height_mm", 30}}, "Missing field 'width_mm'"},
                          Case{{{"width_mm", 50}, {"height_mm", 30}, {"elements", {{{"type", "text"}, {"y_mm", 1}}}}},
                               "Missing field 'x_mm'"},
                          Case{{{"width_mm", 50}, {"height_mm", 30}, {"elements", 5}}, "'elements' must be a list"}}) {
        for (const char* type : {"zebra", "tsc"}) {
            const Reply r = s.post("/api/generate", {{"printer_type", type}, {"spec", c.spec}});
            EXPECT_EQ(r.status, 400) << type << " " << c.spec.dump();
            EXPECT_EQ(r.detail(), c.detail) << type;
        }
    }
    PrinterPeer p;
    Json bad{{"height_mm", 30}};
    // The connection is a working one, so the zero connections checked at the end show that a bad
    // spec is refused before the printer is contacted.
    EXPECT_EQ(s.post("/api/print", {{"printer_type", "zebra"}, {"spec", bad}, {"connection", printer(p)}}).status, 400);
    const Reply batch = s.post("/api/print-batch", {{"printer_type", "zebra"},
                                                    {"spec", {{"width_mm", 50}, {"height_mm", 30}, {"elements", 3}}},
                                                    {"connection", printer(p)},
                                                    {"rows", {Json::object()}}});
    EXPECT_EQ(batch.status, 400);
    EXPECT_EQ(batch.detail(), "'elements' must be a list");
    EXPECT_EQ(p.connections(), 0);
}

TEST_F(VornelPrintRoutes, PrintSendsExactlyThePreview) {
    PrinterPeer p;
    const Reply r = s.post("/api/print", {{"printer_type", "zebra"}, {"spec", print_label_spec()}, {"connection", printer(p)}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["ok"], true);
    const std::string preview = s.post("/api/generate", {{"printer_type", "zebra"}, {"spec", print_label_spec()}}).json()["commands"];
    EXPECT_EQ(r.json()["commands"], preview);
    // Comparing the whole list checks two things at once: the bytes equal the preview, and they
    // arrived as a single job.
    EXPECT_EQ(p.wait_jobs(1), std::vector<std::string>{preview});

    // Transport refusals keep the transport's text.
    Reply e = s.post("/api/print", {{"printer_type", "zebra"}, {"spec", print_label_spec()}, {"connection", {{"mode", "network"}, {"host", "  "}}}});
    // A host made of blanks counts as no host at all.
    EXPECT_EQ(e.status, 400);
    EXPECT_EQ(e.detail(), "Printer IP address is required");
    e = s.post("/api/print", {{"printer_type", "zebra"}, {"spec", print_label_spec()}, {"connection", {{"mode", "windows"}, {"printer_name", "Z"}}}});
    EXPECT_EQ(e.status, 400);
    // The expected text holds on a machine without winspool, where a well-formed Windows
    // connection gets as far as the spooler and fails there.
    EXPECT_EQ(e.detail(), "The Windows print spooler (winspool) is not installed; Windows printing is unavailable");
    e = s.post("/api/print", {{"printer_type", "zebra"}, {"spec", print_label_spec()}, {"connection", {{"mode", "Network"}}}});
    EXPECT_EQ(e.detail(), "Unknown connection mode 'Network'");
    // An unknown printer type sends nothing.
    e = s.post("/api/print", {{"printer_type", "zpl"}, {"spec", print_label_spec()}, {"connection", printer(p)}});
    EXPECT_EQ(e.status, 400);
    // The one connection is that of the first print; the preview and the refused requests added
    // none.
    EXPECT_EQ(p.connections(), 1);
}

TEST_F(VornelPrintRoutes, BatchFillsEveryRowFromTheTemplate) {
    PrinterPeer p;
    // The last row gives lot as a number and leaves serial out, which covers turning a value into
    // text and a placeholder that has nothing to fill it.
    const Json rows = Json::array({{{"lot", "A1"}, {"serial", "S-1"}}, {{"lot", "B2"}, {"serial", "S-2"}}, {{"lot", 7}}});
    Reply r = s.post("/api/print-batch",
                     {{"printer_type", "tsc"}, {"spec", print_label_spec()}, {"connection", printer(p)}, {"rows", rows}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json(), (Json{{"ok", true}, {"printed", 3}}));
    // Each row travels over its own connection and becomes its own job, in row order, so jobs[0]
    // belongs to the A1 row.
    const auto jobs = p.wait_jobs(3);
    ASSERT_EQ(jobs.size(), 3u);
    EXPECT_NE(jobs[0].find("\"Lot A1\""), std::string::npos);
    EXPECT_NE(jobs[0].find("\"S-1\""), std::string::npos);
    EXPECT_NE(jobs[1].find("\"Lot B2\""), std::string::npos);
    // The number 7 goes into the text as a plain 7, without quotes of its own.
    EXPECT_NE(jobs[2].find("\"Lot 7\""), std::string::npos);
    EXPECT_NE(jobs[2].find("{{ serial }}"), std::string::npos);  // a row without the field

    r = s.post("/api/print-batch", {{"printer_type", "tsc"}, {"spec", print_label_spec()}, {"connection", printer(p)}, {"rows", Json::array()}});
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.detail(), "No data rows provided");
    r = s.post("/api/print-batch", {{"printer_type", "TSC"}, {"spec", print_label_spec()}, {"connection", printer(p)}, {"rows", rows}});
    EXPECT_EQ(r.detail(), "Unknown printer_type 'TSC'");
    // Still the three connections of the first batch: the empty batch and the unknown type were
    // refused before connecting.
    EXPECT_EQ(p.connections(), 3);
}

TEST_F(VornelPrintRoutes, BatchStopsAtTheFirstFailedRow) {
    // A printer that takes two labels and then goes away: the third connection is refused.
    boost::asio::io_context io;
    // Port 0 lets the system pick a free port; the number is read back for the connection and for
    // the expected error text.
    boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    const std::uint16_t port = acceptor.local_endpoint().port();
    std::vector<std::string> received;
    std::thread printer_thread([&] {
        for (int i = 0; i < 2; ++i) {
            boost::asio::ip::tcp::socket sock(io);
            acceptor.accept(sock);
            // Closed before the second label is read: that label is larger than the socket
            // buffers, so its send cannot finish, and the third connection cannot begin, before.
            if (i == 1) acceptor.close();
            std::string data;
            boost::system::error_code ec;
            // Reads until the sender closes the connection, which is what ends a job here. The end
            // of the stream arrives in ec, where the overload without it would throw inside the
            // thread.
            boost::asio::read(sock, boost::asio::dynamic_buffer(data), ec);
            received.push_back(data);
        }
    });
    Json rows = Json::array();
    // Five rows for a printer that takes two, so the batch ends because of the failure at row 3
    // and not because it ran out of rows.
    for (int i = 1; i <= 5; ++i) rows.push_back({{"lot", "L" + std::to_string(i)}});
    const Json conn{{"mode", "network"}, {"host", "127.0.0.1"}, {"port", port}};
    Json spec = print_label_spec();
    // 16 << 20 is 16,777,216 characters, and this is what makes each label outgrow the socket
    // buffers as the printer thread requires.
    spec["elements"].push_back({{"type", "text"}, {"x_mm", 1}, {"y_mm", 20}, {"text", std::string(16 << 20, 'x')}});
    const Reply r = s.post("/api/print-batch",
                           {{"printer_type", "zebra"}, {"spec", spec}, {"connection", conn}, {"rows", rows}});
    // Joined before received is read, since the thread fills it without a lock, and before the
    // ASSERT below, which may leave the test: destroying a thread that is still joinable ends the
    // process.
    printer_thread.join();
    EXPECT_EQ(r.status, 400);
    const std::string d = r.detail();
    // Rows are counted from one in the message, so index 2 is row 3. The comparison stops at the
    // opening bracket because the system's own wording of the error follows it.
    EXPECT_EQ(d.rfind("Failed on row 3: Could not reach 127.0.0.1:" + std::to_string(port) + " (", 0), 0u) << d;
    ASSERT_EQ(received.size(), 2u);
    EXPECT_NE(received[0].find("Lot L1"), std::string::npos);
    EXPECT_NE(received[1].find("Lot L2"), std::string::npos);
}

TEST_F(VornelPrintRoutes, ConnectionTestSendsNothing) {
    PrinterPeer p;
    Reply r = s.post("/api/test-connection", printer(p));
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.json(), (Json{{"ok", true}}));
    // One job of no bytes means that the connection was opened and closed again with nothing sent,
    // so testing a printer does not feed a label.
    EXPECT_EQ(p.wait_jobs(1), std::vector<std::string>{""});
    r = s.post("/api/test-connection", {{"mode", "windows"}});
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.detail(), "Printer name is required");
}
