/*
 * Checks how print data reaches a network printer and which error text the caller gets when it
 * can't. A connection is JSON whose mode decides which other fields count; it is validated first,
 * then the bytes go over TCP to a fake printer that records one job per connection. Failures are
 * compared by their text, as that is what a user sees.
 */
#include "label_engine/printer.h"

#include <gtest/gtest.h>

#include "peers/printer_peer.h"

using namespace velquor::label;
using velquor::Json;
using velquor::test::PrinterPeer;

namespace {

Json network(const PrinterPeer& p, const std::string& host = "127.0.0.1") {
    return Json{{"mode", "network"}, {"host", host}, {"port", p.port()}};
}

// Returns the text of the PrinterError, or "" when sending worked. Any other exception type passes
// through and fails the test.
std::string failure(const Json& connection, const std::string& data = "x") {
    try {
        send(connection, data);
    } catch (const PrinterError& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST(LabelPrinterSend, DeliversTheBytesUnchangedOverTcp) {
    PrinterPeer printer;
    const std::string zpl = "^XA\n^FO10,10^A0N,20,20^FDGrüße^FS\n^XZ\n";
    send(network(printer, "  127.0.0.1 "), zpl);
    // A port given as text works like a number, and printer_name has no effect in network mode.
    // Empty data still opens a connection, which the peer records as an empty job.
    send(Json{{"mode", "network"}, {"host", "127.0.0.1"}, {"port", std::to_string(printer.port())},
              {"printer_name", "ignored"}},
         "");
    const auto jobs = printer.wait_jobs(2);
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[0], zpl);
    EXPECT_EQ(jobs[1], "");
}

TEST(LabelPrinterSend, HostAndQueueNamesLoseUnicodeWhiteSpace) {
    PrinterPeer printer;
    send(network(printer, "\u00a0127.0.0.1\u3000\t"), "^XA^XZ");
    const auto jobs = printer.wait_jobs(1);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0], "^XA^XZ");
    test_connection(network(printer, "\u2003127.0.0.1\u00a0"));
    EXPECT_EQ(failure(Json{{"mode", "network"}, {"host", "\u00a0\u3000"}}), "Printer IP address is required");
    EXPECT_EQ(failure(Json{{"mode", "windows"}, {"printer_name", "\u3000\u00a0\u2028"}}), "Printer name is required");
    // A zero-width space is no white space: the name stays and reaches the spooler check.
    EXPECT_EQ(failure(Json{{"mode", "windows"}, {"printer_name", "\u200b"}}),
              std::string(WINDOWS_PRINT_COMPONENT) + " is not installed; Windows printing is unavailable");
}

TEST(LabelPrinterSend, MalformedUtf8IsSentAsQuestionMarks) {
    // ED A0 80 is an encoded surrogate, not valid UTF-8, and becomes one question mark for all
    // three bytes; the lone FF gets its own. The literal is split because "\x80b" would be read as
    // one longer hex escape.
    EXPECT_EQ(printer_payload("a\xED\xA0\x80" "b\xFF" "c"), "a?b?c");
    EXPECT_EQ(printer_payload("ü€"), "ü€");
}

TEST(LabelPrinterSend, ValidationTexts) {
    EXPECT_EQ(failure(Json{{"mode", "Network"}}), "Unknown connection mode 'Network'");
    // A missing mode is reported as 'None', and the mode above is matched with its case.
    EXPECT_EQ(failure(Json::object()), "Unknown connection mode 'None'");
    EXPECT_EQ(failure(Json{{"mode", "network"}, {"host", "   "}}), "Printer IP address is required");
    EXPECT_EQ(failure(Json{{"mode", "network"}, {"host", nullptr}}), "Printer IP address is required");
    // The usable host doesn't help: windows mode looks at the printer name alone.
    EXPECT_EQ(failure(Json{{"mode", "windows"}, {"printer_name", " "}, {"host", "127.0.0.1"}}), "Printer name is required");
    EXPECT_EQ(failure(Json{{"mode", "windows"}, {"printer_name", "Zebra ZD420"}}),
              std::string(WINDOWS_PRINT_COMPONENT) + " is not installed; Windows printing is unavailable");
    // The rejected port is quoted when it came as text and bare when it came as a number.
    EXPECT_EQ(failure(Json{{"mode", "network"}, {"host", "127.0.0.1"}, {"port", "abc"}}), "Invalid printer port 'abc'");
    EXPECT_EQ(failure(Json{{"mode", "network"}, {"host", "127.0.0.1"}, {"port", 70000}}), "Invalid printer port 70000");
    EXPECT_TRUE(list_windows_printers().empty());
    EXPECT_FALSE(HAVE_WINDOWS_PRINT);
}

TEST(LabelPrinterSend, RefusedConnectionNamesHostAndPort) {
    std::uint16_t port;
    {
        PrinterPeer gone;
        port = gone.port();
    }
    const std::string text = failure(Json{{"mode", "network"}, {"host", " 127.0.0.1 "}, {"port", port}});
    // The host appears trimmed. The reason inside the brackets comes from the system and varies,
    // so just the start and the closing bracket are checked.
    EXPECT_EQ(text.rfind("Could not reach 127.0.0.1:" + std::to_string(port) + " (", 0), 0u) << text;
    EXPECT_EQ(text.back(), ')');
    try {
        test_connection(Json{{"mode", "network"}, {"host", "127.0.0.1"}, {"port", port}});
        FAIL();
    } catch (const PrinterError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Could not reach 127.0.0.1:", 0), 0u);
    }
}

TEST(LabelPrinterSend, DefaultPortIs9100) {
    // Nothing listens on 9100 here: the default shows in the failure text.
    const std::string text = failure(Json{{"mode", "network"}, {"host", "127.0.0.1"}, {"port", 0}});
    EXPECT_EQ(text.rfind("Could not reach 127.0.0.1:9100 (", 0), 0u) << text;
    // null is treated like 0: both mean that no port was given.
    EXPECT_EQ(failure(Json{{"mode", "network"}, {"host", "127.0.0.1"}, {"port", nullptr}}).rfind("Could not reach 127.0.0.1:9100", 0), 0u);
}

TEST(LabelPrinterTest, ConnectsWithoutSendingAByte) {
    PrinterPeer printer;
    test_connection(network(printer));
    const auto jobs = printer.wait_jobs(1);
    // The peer's one job is empty, so the connection was made and closed without data.
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0], "");
    EXPECT_EQ(printer.connections(), 1);
}

TEST(LabelPrinterSend, PrinterThatTakesNoDataTimesOut) {
    PrinterPeer printer(/*stalled=*/true);
    // 64 MiB is more than the socket buffers take, so sending has to block. A small label would
    // fit into them and seem delivered even though the peer reads nothing.
    const std::string big(64 * 1024 * 1024, 'A');
    const auto t0 = std::chrono::steady_clock::now();
    const std::string text = failure(network(printer), big);
    const auto elapsed = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(text.rfind("Could not reach 127.0.0.1:" + std::to_string(printer.port()) + " (", 0), 0u) << text;
    EXPECT_NE(text.find("timed out"), std::string::npos) << text;
    // A generous ceiling: it shows that the wait ends by itself without pinning the exact
    // time-out.
    EXPECT_LT(elapsed, std::chrono::seconds(15));
}
