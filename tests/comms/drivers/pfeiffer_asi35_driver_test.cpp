// PfeifferASI35Driver: value decoding tables, and the driver against a fake detector on 127.0.0.1
// (tests/peers/asi35_peer.py) that logs every command it receives.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <mutex>

#include "comms/driver_registry.h"
#include "comms/drivers/pfeiffer_asi35_driver.h"
#include "peers/modbus_peer.h"
#include "support/wait.h"

namespace velquor::test {
namespace {

std::string hex(std::string_view s) {
    static const char* d = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) out += {d[c >> 4], d[c & 15]};
    return out;
}

std::string unhex(const std::string& h) {
    std::string out;
    for (std::size_t i = 0; i + 1 < h.size(); i += 2) out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
    return out;
}

// The fake detector: answers as set, and the commands it received, in order.
class Asi35Peer {
public:
    Asi35Peer() : _p({VELQUOR_PYTHON, std::string(VELQUOR_SOURCE_DIR) + "/tests/peers/asi35_peer.py"}) {
        const auto line = _p.read_line(std::chrono::seconds(20));
        if (!line || line->rfind("READY ", 0) != 0) throw std::runtime_error("the ASI 35 peer did not start");
        port = std::stoi(line->substr(6));
    }
    // `value` nullopt: a bare ack; `ack` -1: none. `delay_ms` holds the ack back, `reply_delay_ms`
    // the whole answer.
    void set(const std::string& command, std::optional<std::string> value, int ack, int delay_ms = 0,
             int reply_delay_ms = 0) {
        char a[8];
        std::snprintf(a, sizeof a, "%02x", ack);
        control("set " + hex(command) + " " + (value ? hex(*value) : "-") + " " + (ack < 0 ? "-" : a) + " " +
                std::to_string(delay_ms) + " " + std::to_string(reply_delay_ms));
    }
    // Connections accepted so far.
    int connections() {
        drain(std::chrono::milliseconds(50));
        std::lock_guard g(_m);
        return _connections;
    }
    void close_connection() { control("close"); }
    std::vector<std::string> commands() {
        drain(std::chrono::milliseconds(50));
        std::lock_guard g(_m);
        return _commands;
    }
    void clear() {
        drain(std::chrono::milliseconds(50));
        std::lock_guard g(_m);
        _commands.clear();
    }
    int port = 0;

private:
    void control(const std::string& line) {
        _p.write_line(line);
        while (auto l = _p.read_line(std::chrono::seconds(5))) {
            if (*l == "OK") return;
            take(*l);
        }
        throw std::runtime_error("the ASI 35 peer did not answer");
    }
    void drain(std::chrono::milliseconds wait) {
        while (auto l = _p.read_line(wait)) take(*l);
    }
    void take(const std::string& l) {
        if (l == "CONN") {
            std::lock_guard g(_m);
            ++_connections;
        }
        if (l.rfind("CMD ", 0) == 0) {
            std::lock_guard g(_m);
            _commands.push_back(unhex(l.substr(4)));
        }
    }
    PeerProcess _p;
    std::mutex _m;
    std::vector<std::string> _commands;
    int _connections = 0;
};

TEST(PfeifferCodec, DecodeTable) {
    struct Case {
        const char* text;
        Json want;
    };
    const std::vector<Case> cases = {
        {"132-12R", 1.32e-10}, {"423-09", 4.23e-07}, {"100+05", 10000000.0}, {"0+00", 0.0},
        {" 64596 ", 64596},    {"-12", -12},         {"+7", 7},               {"1.5E-10", "1.5E-10"},
        {"12-3", "12-3"},      {"132-12RR", "132-12RR"}, {"   ", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(asi35::decode_value(c.text), c.want) << c.text;
}

TEST(PfeifferCodec, SuffixTable) {
    struct Case {
        Json value;
        const char* suffix;
        std::optional<Json> want;
    };
    const std::vector<Case> cases = {
        {1.32e-10, ":STR", Json("1.32E-10")}, {1.32e-10, ":MANT", Json(1.32)}, {1.32e-10, ":EXP", Json(-10.0)},
        {64596, ":STR", Json("64596")},       {64596, ":MANT", Json(6.4596)},  {64596, ":EXP", Json(4.0)},
        {0.0, ":MANT", Json(0.0)},            {0.0, ":EXP", Json(0.0)},        {"1.5E-10", ":STR", Json("1.5E-10")},
        {"1.5E-10", ":MANT", std::nullopt},   {999999.99999999, ":MANT", Json(1.0)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(asi35::apply_output_suffix(c.value, std::string(c.suffix)), c.want) << c.value.dump() << c.suffix;
    EXPECT_EQ(asi35::apply_output_suffix(Json(5), std::nullopt), Json(5));
    EXPECT_EQ(asi35::split_output_suffix("LE:str"), std::make_pair(std::string("LE"), std::optional<std::string>(":STR")));
    EXPECT_EQ(asi35::split_tag("asi:LE:STR"), "LE:STR");
    EXPECT_EQ(asi35::command_for(" LE ", "?"), "?LE");
    EXPECT_EQ(asi35::command_for("!AC", "?"), "!AC");
    EXPECT_EQ(asi35::command_for("", "?"), "?");
}

class PfeifferDriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        peer.set("?LE", "132-12R", 0x06);
        ASSERT_TRUE(driver.connect(Json{{"host", "127.0.0.1"}, {"port", peer.port}, {"timeout", 0.5}}))
            << driver.last_error();
    }
    // Declared before the driver: its poll thread may still report while the test ends.
    std::mutex link_lock;
    std::vector<bool> link_reports;
    Asi35Peer peer;
    PfeifferASI35Driver driver;
};

TEST_F(PfeifferDriverTest, OneRequestPerCycleServesEverySuffix) {
    std::mutex m;
    std::map<std::string, Json> seen;
    const std::vector<std::string> tags{"ASI:LE", "ASI:LE:STR", "ASI:LE:MANT", "ASI:LE:EXP", "ASI:?LE", "ASI: LE "};
    for (const auto& t : tags)
        driver.subscribe(t, [&, t](const Json& v) {
            std::lock_guard g(m);
            seen[t] = v;
        });
    driver.start_polling(tags, 100);
    ASSERT_TRUE(wait_until([&] { return peer.commands().size() >= 3; }));
    driver.stop_polling();
    driver.disconnect();
    for (const auto& c : peer.commands()) EXPECT_EQ(c, "?LE");
    std::lock_guard g(m);
    EXPECT_EQ(seen["ASI:LE"], Json(1.32e-10));
    EXPECT_EQ(seen["ASI:LE:STR"], Json("1.32E-10"));
    EXPECT_EQ(seen["ASI:LE:MANT"], Json(1.32));
    EXPECT_EQ(seen["ASI:LE:EXP"], Json(-10.0));
    EXPECT_EQ(seen["ASI: LE "], Json(1.32e-10));
}

TEST_F(PfeifferDriverTest, AnAckAfterTheWaitNeverPairsWithTheNextCommand) {
    peer.set("?LE", "132-12R", 0x15, 500);  // a late NAK that belongs to this reply
    peer.set("?ST", "64596", 0x06);
    EXPECT_EQ(driver.read_tag("ASI:LE"), Json(1.32e-10));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    // Without discarding the waiting byte, the late NAK would be taken as the reply to ?ST.
    EXPECT_EQ(driver.read_tag("ASI:ST"), Json(64596));
    EXPECT_EQ(driver.last_error(), "");
    peer.set("?LE", "132-12R", 0x15, 100);  // within the wait: the NAK rejects
    EXPECT_FALSE(driver.read_tag("ASI:LE"));
    EXPECT_EQ(driver.last_error(), "read ASI:LE: device rejected command '?LE' (NK)");
}

TEST_F(PfeifferDriverTest, BareAcksAndRejections) {
    peer.set("!AC", std::nullopt, 0x06);
    EXPECT_FALSE(driver.read_tag("ASI:!AC"));
    EXPECT_EQ(driver.last_error(), "");
    EXPECT_FALSE(driver.read_tag("ASI:XX"));  // unknown: a bare NAK
    EXPECT_EQ(driver.last_error(), "read ASI:XX: device rejected command '?XX' (NK)");
}

TEST_F(PfeifferDriverTest, WriteFormsOnTheWire) {
    peer.set("!AC", std::nullopt, 0x06);
    peer.set("=XX1", std::nullopt, 0x06);
    peer.set("!AC:STR", std::nullopt, 0x06);
    peer.set("=SP2.5", std::nullopt, 0x06);
    peer.clear();
    driver.write_tag("ASI:AC", 5);
    driver.write_tag("ASI:=XX", 1);
    driver.write_tag("ASI:!AC:STR", 0);
    driver.write_tag("ASI:=SP", 2.5);
    EXPECT_EQ(peer.commands(), (std::vector<std::string>{"!AC", "=XX1", "!AC:STR", "=SP2.5"}));
    EXPECT_EQ(driver.last_error(), "");
    driver.write_tag("ASI:?LE", 1);
    EXPECT_EQ(driver.last_error(),
              "write ASI:?LE: cannot write a Request ('?') command -- use an '!' or '=' tag instead");
    driver.write_tag("ASI:=XX", "1\r!ZE");
    EXPECT_EQ(driver.last_error().rfind("write ASI:=XX: ", 0), 0u);
    EXPECT_NE(driver.last_error().find("control character"), std::string::npos);
    driver.write_tag("ASI:=XX", "\xC3\xA9");
    EXPECT_NE(driver.last_error().find("'ascii' codec"), std::string::npos);
    EXPECT_EQ(peer.commands().size(), 4u);
}

// A connection the detector closed shows the device down at once, and the next transaction opens
// it again: the device comes back without anyone's help.
TEST_F(PfeifferDriverTest, AClosedConnectionIsShownDownAtOnceAndOpenedAgain) {
    driver.set_connection_status_callback([&](bool up) {
        std::lock_guard lock(link_lock);
        link_reports.push_back(up);
    });
    peer.set("?ST", "64596", 0x06);
    ASSERT_EQ(driver.read_tag("ASI:ST"), Json(64596));
    peer.close_connection();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    peer.clear();
    driver.start_polling({"ASI:ST"}, 10);
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard lock(link_lock);
        return link_reports.size() >= 2;
    }));
    driver.stop_polling();
    {
        std::lock_guard lock(link_lock);
        EXPECT_EQ(link_reports[0], false);
        EXPECT_EQ(link_reports[1], true);
    }
    EXPECT_TRUE(driver.reopens_link());
    EXPECT_FALSE(peer.commands().empty()) << "polled again on the reopened connection";
}

TEST_F(PfeifferDriverTest, ATimedOutReplyNeverAnswersTheNextRequest) {
    peer.set("?ST", "64596", 0x06, 0, 800);  // after the 0.5 s timeout
    peer.set("?PR", "100+05", 0x06);
    EXPECT_FALSE(driver.read_tag("ASI:ST"));
    EXPECT_EQ(driver.last_error(), "read ASI:ST: no reply to '?ST' within 0.5 s");
    // Sent at once, it would be answered by ?ST's late reply on the same connection.
    EXPECT_EQ(driver.read_tag("ASI:LE"), Json(1.32e-10));
    EXPECT_EQ(driver.read_tag("ASI:PR"), Json(1e7));
    EXPECT_EQ(peer.connections(), 2);  // one reconnect, and none while nothing times out
    // A rejection after the reconnect is the rejected command's own.
    EXPECT_FALSE(driver.read_tag("ASI:XX"));
    EXPECT_EQ(driver.last_error(), "read ASI:XX: device rejected command '?XX' (NK)");
    EXPECT_EQ(peer.connections(), 2);
}

// A detector that answers ?ST late, polled every 200 ms with ?LE and ?PR around it and a rejected
// command behind it: whatever the delay, every tag shows its own value or none.
TEST(PfeifferDriver, LateRepliesAtPollRateTable) {
    enum class St { Answered, Either, Never };  // at the timeout itself either outcome is right
    struct Case {
        int delay_ms;
        St st;
    };
    for (const Case c : {Case{300, St::Answered}, Case{500, St::Either}, Case{800, St::Never}, Case{5000, St::Never}}) {
        SCOPED_TRACE("reply delay " + std::to_string(c.delay_ms) + " ms, timeout 500 ms");
        Asi35Peer peer;
        peer.set("?LE", "132-12R", 0x06);
        peer.set("?ST", "64596", 0x06, 0, c.delay_ms);
        peer.set("?PR", "100+05", 0x06);
        PfeifferASI35Driver driver;
        ASSERT_TRUE(driver.connect(Json{{"host", "127.0.0.1"}, {"port", peer.port}, {"timeout", 0.5}}));
        std::mutex m;
        std::map<std::string, std::vector<Json>> seen;
        const std::vector<std::string> tags{"ASI:LE", "ASI:ST", "ASI:XX", "ASI:PR"};
        for (const auto& t : tags)
            driver.subscribe(t, [&, t](const Json& v) {
                std::lock_guard g(m);
                seen[t].push_back(v);
            });
        driver.start_polling(tags, 200);
        // Until what each case must see has come: a busy machine makes cycles slower, not fewer.
        const auto count = [&](const char* tag) {
            std::lock_guard g(m);
            return seen[tag].size();
        };
        const bool cycled = wait_until(
            [&] {
                if (count("ASI:LE") < 3u) return false;
                if (c.st == St::Answered) return count("ASI:ST") >= 3u && count("ASI:PR") >= 3u;
                if (c.st == St::Never) return count("ASI:PR") >= 3u && peer.connections() >= 3;
                return true;
            },
            std::chrono::seconds(60));
        driver.disconnect();
        EXPECT_TRUE(cycled);
        std::lock_guard g(m);
        EXPECT_GE(seen["ASI:LE"].size(), 3u);
        for (const auto& v : seen["ASI:LE"]) EXPECT_EQ(v, Json(1.32e-10));
        for (const auto& v : seen["ASI:ST"]) EXPECT_EQ(v, Json(64596));
        for (const auto& v : seen["ASI:PR"]) EXPECT_EQ(v, Json(1e7));
        // The rejected command's tag is told once that it has no value, and never given one.
        EXPECT_LE(seen["ASI:XX"].size(), 1u);
        for (const auto& v : seen["ASI:XX"]) EXPECT_TRUE(v.is_null()) << v.dump();
        if (c.st == St::Answered) {
            EXPECT_GE(seen["ASI:ST"].size(), 3u);
            EXPECT_GE(seen["ASI:PR"].size(), 3u);
            EXPECT_EQ(peer.connections(), 1);
        } else if (c.st == St::Never) {
            EXPECT_TRUE(seen["ASI:ST"].empty());
            EXPECT_GE(peer.connections(), 3);  // a fresh connection after each timeout
            // The command that never answers in time does not hold up the ones after it.
            EXPECT_GE(seen["ASI:PR"].size(), 3u);
        }
    }
}

TEST(PfeifferDriver, NotConnectedAndConnectFailure) {
    PfeifferASI35Driver d;
    EXPECT_FALSE(d.read_tag("ASI:LE"));
    d.write_tag("ASI:AC", 1);
    EXPECT_EQ(d.last_error(), "write ASI:AC: the link to the device is down -- not written");
    EXPECT_FALSE(d.connect(Json{{"host", "127.0.0.1"}, {"port", 1}, {"timeout", 0.5}}));
    EXPECT_EQ(d.last_error().rfind("connect: ", 0), 0u);
    EXPECT_TRUE(DriverRegistry::global().create("pfeiffer_asi35"));
}

}  // namespace
}  // namespace velquor::test
