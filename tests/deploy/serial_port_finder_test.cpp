// USB serial adapters of this PC and of a panel, and the path recommended for each.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "deploy/serial_port_finder.h"
#include "port_tree_fixture.h"
#include "sshd_fixture.h"
#include "support/python_peer.h"
#include "support/temp_dir.h"

namespace velquor::serial_port_finder {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Checks how USB serial ports are listed and which path is recommended, first on hand-written scan
// records, then on a made-up device tree, then through the scan script run over SSH. The helpers
// node and link build the tab-separated lines that parse_scan_output reads, where a LINK belongs
// to the NODE whose device path equals its target. The tree tests read a PortTree through the
// script or scan_local; the remote ones log in to the server that SshdTest starts.
std::string node(const std::string& n, const std::string& vid, const std::string& pid, const std::string& serial,
                 const std::string& product = "FT232R USB UART") {
    return "NODE\t" + n + "\t" + vid + "\t" + pid + "\tFTDI\t" + product + "\t" + serial + "\t1-1\n";
}
std::string link(const std::string& l, const std::string& target) { return "LINK\t" + l + "\t" + target + "\n"; }

struct Expect {
    std::string node, by_id, by_path, recommended, note;
};

// Keeps the order of the ports, because the tests compare by position and the parser's sorting is
// part of what they check.
std::vector<Expect> summary(const std::vector<PortInfo>& ports) {
    std::vector<Expect> out;
    for (const auto& p : ports) out.push_back({p.node, p.by_id, p.by_path, p.recommended, p.note});
    return out;
}

// The by-id link is preferred, then by-path, then the bare node. A by-id link is passed over when
// adapters with the same ids and serial have only one such link between them, since it can't tell
// them apart; the note then gives the reason.
TEST(SerialPortFinder, ParseChoosesThePathToEnter) {
    const std::string id0 = "/dev/serial/by-id/usb-FTDI_FT232R_A1-if00-port0";
    const std::string id1 = "/dev/serial/by-id/usb-FTDI_FT232R_A1-if01-port0";
    const std::string p0 = "/dev/serial/by-path/platform-usb-0:1.2:1.0-port0";
    const std::string p1 = "/dev/serial/by-path/platform-usb-0:1.3:1.0-port0";
    struct Case {
        std::string name, output;
        std::vector<Expect> expected;
    };
    // A NODE line has 8 tab-separated fields, so a tab inside the product makes 9 and the line is
    // dropped. Where two by-id links lead to one node, id1 is printed first and id0 still wins, so
    // the order is that of the texts. For the same reason ttyUSB10 comes before ttyUSB2.
    const std::vector<Case> cases = {
        {"identical adapters, one by-id link",
         node("/dev/ttyUSB0", "0403", "6001", "A1") + node("/dev/ttyUSB1", "0403", "6001", "A1") +
             link(id0, "/dev/ttyUSB0") + link(p0, "/dev/ttyUSB0") + link(p1, "/dev/ttyUSB1"),
         {{"/dev/ttyUSB0", id0, p0, p0, NOTE_SAME_ID}, {"/dev/ttyUSB1", "", p1, p1, NOTE_SAME_ID}}},
        {"two-channel adapter keeps its by-id links",
         node("/dev/ttyUSB0", "0403", "6010", "A1") + node("/dev/ttyUSB1", "0403", "6010", "A1") +
             link(id0, "/dev/ttyUSB0") + link(id1, "/dev/ttyUSB1") + link(p0, "/dev/ttyUSB0"),
         {{"/dev/ttyUSB0", id0, p0, id0, ""}, {"/dev/ttyUSB1", id1, "", id1, ""}}},
        {"by-path only", node("/dev/ttyACM0", "2341", "0043", "") + link(p0, "/dev/ttyACM0"),
         {{"/dev/ttyACM0", "", p0, p0, NOTE_NO_ID}}},
        {"no links", node("/dev/ttyUSB0", "", "", ""), {{"/dev/ttyUSB0", "", "", "/dev/ttyUSB0", NOTE_NO_STABLE_PATH}}},
        {"two by-id links to one node, the first in order wins",
         node("/dev/ttyUSB0", "0403", "6001", "A1") + link(id1, "/dev/ttyUSB0") + link(id0, "/dev/ttyUSB0"),
         {{"/dev/ttyUSB0", id0, "", id0, ""}}},
        {"a tab in the product drops the adapter",
         node("/dev/ttyUSB0", "0403", "6001", "A1", "FT\t232") + node("/dev/ttyUSB1", "0403", "6001", "B2") +
             link(id0, "/dev/ttyUSB1"),
         {{"/dev/ttyUSB1", id0, "", id0, ""}}},
        {"nodes sort as texts, links to unknown nodes are skipped, CR LF lines",
         "NODE\t/dev/ttyUSB2\t\t\t\t\t\t\r\nNODE\t/dev/ttyUSB10\t\t\t\t\t\t\r\n" + link(p0, "/dev/ttyS0") +
             "LINK\t/x\n" + "garbage\n",
         {{"/dev/ttyUSB10", "", "", "/dev/ttyUSB10", NOTE_NO_STABLE_PATH},
          {"/dev/ttyUSB2", "", "", "/dev/ttyUSB2", NOTE_NO_STABLE_PATH}}},
        {"empty output", "", {}},
        {"only links", link(id0, "/dev/ttyUSB0"), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = summary(parse_scan_output(c.output));
        // Stops the test on a different count, because the loop below indexes both lists with the
        // same i.
        ASSERT_EQ(got.size(), c.expected.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].node, c.expected[i].node);
            EXPECT_EQ(got[i].by_id, c.expected[i].by_id);
            EXPECT_EQ(got[i].by_path, c.expected[i].by_path);
            EXPECT_EQ(got[i].recommended, c.expected[i].recommended);
            EXPECT_EQ(got[i].note, c.expected[i].note);
        }
    }
}

TEST(SerialPortFinder, NewPortNeedsBothIds) {
    EXPECT_EQ(_new_port("/dev/ttyUSB0", "0403", "6001").vid_pid, "0403:6001");
    // The product id is left at its default here; one id alone gives no pair at all, not "0403:".
    EXPECT_EQ(_new_port("/dev/ttyUSB0", "0403").vid_pid, "");
    // The byte \xff can't occur in UTF-8. The parser replaces it with U+FFFD, which is the three
    // bytes ef bf bd, and keeps the rest of the serial.
    const auto p = parse_scan_output(node("/dev/ttyUSB0", "0403", "6001", "A1\xff"));
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].serial, "A1\xef\xbf\xbd");
    EXPECT_EQ(p[0].field("product"), "FT232R USB UART");
    EXPECT_EQ(p[0].field("usb_port"), "1-1");
    // An unknown field name gives an empty text and no error.
    EXPECT_EQ(p[0].field("nonsense"), "");
}

// GoogleTest builds a new fixture object for each test, so a test may rewrite files in the tree
// without affecting the others.
class SerialPortFinderTree : public ::testing::Test {
protected:
    test::PortTree tree;
    // Refers to a member of tree, so tree has to be declared before it.
    const fs::path& root = tree.root;
    std::string script() const { return tree.script(); }
    std::string r(const std::string& rel) const { return tree.r(rel); }
};

TEST_F(SerialPortFinderTree, ScriptPrintsNodesAndLinksUnderDash) {
    const auto script_path = root / "scan.sh";
    test::write_file(script_path, script());
    const std::string out = test::command_output("/bin/dash " + test::shell_word(script_path.string()));
    // Both channels belong to one USB device and so print the same six fields. ttyACM0 has the
    // same number of tabs with nothing between them, which keeps the field count constant.
    const std::string usb = "\t0403\t6010\tFTDI\tDual RS232-HS\tFT1234\t1-1.3\n";
    // All NODE lines come before the LINK lines, and ttyUSB comes before ttyACM: the script
    // doesn't sort, the parser does.
    EXPECT_EQ(out, "NODE\t" + r("dev/ttyUSB0") + usb + "NODE\t" + r("dev/ttyUSB1") + usb + "NODE\t" +
                       r("dev/ttyACM0") + "\t\t\t\t\t\t\n" + "LINK\t" +
                       r("dev/serial/by-id/usb-FTDI_Dual_RS232-HS_FT1234-if00-port0") + "\t" + r("dev/ttyUSB0") +
                       "\n" + "LINK\t" + r("dev/serial/by-id/usb-FTDI_Dual_RS232-HS_FT1234-if01-port0") + "\t" +
                       r("dev/ttyUSB1") + "\n" + "LINK\t" + r("dev/serial/by-path/platform-1-1.3:1.0-port0") + "\t" +
                       r("dev/ttyUSB0") + "\n");
}

// ttyACM0, which the script prints with empty USB fields, is left out here. The tree has by-id
// links for both ttyUSB nodes, yet the local scan leaves by_id empty and recommends the node
// itself, without a note.
TEST_F(SerialPortFinderTree, LocalScanListsOnlyUsbAdapters) {
    const auto ports = scan_local(r("sys/class/tty"), r("dev"));
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_EQ(ports[0].node, r("dev/ttyUSB0"));
    EXPECT_EQ(ports[1].node, r("dev/ttyUSB1"));
    EXPECT_EQ(ports[0].vid_pid, "0403:6010");
    EXPECT_EQ(ports[0].product, "Dual RS232-HS");
    EXPECT_EQ(ports[0].serial, "FT1234");
    EXPECT_EQ(ports[0].usb_port, "1-1.3");
    EXPECT_EQ(ports[0].recommended, ports[0].node);
    EXPECT_EQ(ports[0].by_id, "");
    EXPECT_EQ(ports[0].note, "");
}

TEST_F(SerialPortFinderTree, LocalScanPadsIdsAndFallsBackToTheDriverName) {
    // This is the folder of the USB device, above both ports, so the new ids and the removed
    // product apply to ttyUSB0 and ttyUSB1 alike. The vendor id "403" has to come out padded to
    // four digits, as "0403".
    const fs::path usb = root / "sys/devices/pci0000:00/usb1/1-1/1-1.3";
    test::write_file(usb / "idVendor", "403\n");
    test::write_file(usb / "idProduct", "6001\n");
    fs::remove(usb / "product");
    fs::create_directories(root / "sys/drivers/ftdi_sio");
    // Only ttyUSB0 gets a driver link, whose target ends in the name expected as product. ttyUSB1
    // has neither product nor driver and stays empty, so the fallback is made for each port by
    // itself.
    fs::create_symlink(root / "sys/drivers/ftdi_sio", usb / "1-1.3:1.0/ttyUSB0/driver");
    const auto ports = scan_local(r("sys/class/tty"), r("dev"));
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_EQ(ports[0].vid_pid, "0403:6001");
    EXPECT_EQ(ports[0].product, "ftdi_sio");
    EXPECT_EQ(ports[1].product, "");
}

// Neither folder exists; that is an empty list, not an error.
TEST(SerialPortFinder, LocalScanOfAMachineWithoutPortsIsEmpty) {
    test::TempDir tmp;
    EXPECT_THAT(scan_local((tmp / "none").string(), (tmp / "dev").string()), IsEmpty());
}

// Adds nothing to SshdTest; it only gives these tests a suite name of their own.
class SerialPortFinderRemote : public test::SshdTest {};

TEST_F(SerialPortFinderRemote, ScriptOverSshGivesTheRecords) {
    // The panel is this machine, so it sees the same tree.
    test::PortTree tree;
    auto client = connect();
    // The script prints paths under the tree's own root, so its output goes through panel_view
    // before parsing; the expectations below are plain /dev paths.
    const auto ports = parse_scan_output(tree.panel_view(_run_scan_output(*client, tree.script())));
    ASSERT_EQ(ports.size(), 3u);
    // Sorting puts ttyACM0 first, although the script prints it last.
    EXPECT_EQ(ports[0].node, "/dev/ttyACM0");
    EXPECT_EQ(ports[0].recommended, "/dev/ttyACM0");
    EXPECT_EQ(ports[0].note, NOTE_NO_STABLE_PATH);
    // The two channels share their ids and serial, but each has its own by-id link, so these links
    // are kept and no note is set.
    EXPECT_EQ(ports[1].recommended, "/dev/serial/by-id/usb-FTDI_Dual_RS232-HS_FT1234-if00-port0");
    EXPECT_EQ(ports[1].by_path, "/dev/serial/by-path/platform-1-1.3:1.0-port0");
    EXPECT_EQ(ports[1].note, "");
    EXPECT_EQ(ports[2].recommended, "/dev/serial/by-id/usb-FTDI_Dual_RS232-HS_FT1234-if01-port0");
    EXPECT_EQ(ports[1].vid_pid, "0403:6010");
    EXPECT_EQ(ports[2].usb_port, "1-1.3");
}

TEST_F(SerialPortFinderRemote, FailedLoginIsTheDeployError) {
    // The default key is one the server accepts, so it has to be taken away for the wrong password
    // to decide the login.
    use_default_key(false);
    EXPECT_THROW(scan_remote("127.0.0.1", port, "root", "wrong"), device_deploy::DeviceDeployError);
    // Here the port is a free one, so the connection itself fails; callers get the same error type
    // as for a refused login.
    EXPECT_THROW(scan_remote("127.0.0.1", test::free_loopback_port(), "root", ""), device_deploy::DeviceDeployError);
}

}  // namespace
}  // namespace velquor::serial_port_finder
