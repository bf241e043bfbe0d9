// The "AI account" box against the in-process peer playing the gateway: the balance line and its
// thresholds, gateway failures, the purchase link (only a web page is opened) and a panel closed
// before its answer.
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include <memory>

#include <gtest/gtest.h>

#include "hmi/ai/ai_account_panel.h"
#include "builder/ai/ai_test_support.h"
#include "builder/ai/ai_usage.h"
#include "hmi/qt_text.h"
#include "support/modal_boxes.h"
#include "support/wait.h"

using namespace velquor;
using Peer = velquor::test::MessagesApiPeer;

namespace {

struct AiAccountPanel : test::AiFixture {
    std::vector<QString> opened;
    std::unique_ptr<AIAccountPanel> panel;
    void TearDown() override {
        panel.reset();
        wait_for_account_calls();
        QApplication::processEvents();
        ai_usage::set_credit_rate(100.0);
        AiFixture::TearDown();
    }
    void open(Peer& peer) {
        gateway.set(peer.url());
        panel = std::make_unique<AIAccountPanel>(nullptr, [this](const QString& u) { opened.push_back(u); });
    }
    bool wait_for(const std::function<bool()>& done) {
        return test::wait_until([&] {
            QApplication::processEvents();
            return done();
        });
    }
    QString balance() const { return panel->lbl_balance->text(); }
};

TEST_F(AiAccountPanel, BalanceLineFollowsTheRecord) {
    const Peer::Step usage = Peer::reply(Json{{"credit_balance_usd", 4.5}});
    Peer peer({usage});
    open(peer);
    ASSERT_TRUE(wait_for([&] { return panel->btn_refresh->isEnabled(); }));
    const struct {
        Json record;
        const char* expected;
    } cases[] = {
        {Json{{"credit_balance_usd", 0.5}},
         "<span style='color:#9B1C1C;font-size:15px'><b>50 AI credits available</b></span><br><span style='color:#64748b'>"
         "Credits are valid 12 months; buy more any time.</span>"},
        {Json{{"credit_balance_usd", 0}},
         "<span style='color:#9B1C1C;font-size:15px'><b>0 AI credits available</b></span><br><span style='color:#9B1C1C'>"
         "No AI credits left \u2014 AI features stop until you buy more (Buy AI credits\u2026).</span>"},
        {Json{{"credit_balance_usd", "0.51"}, {"budget_usd", nullptr}},
         "<span style='color:#14632B;font-size:15px'><b>51 AI credits available</b></span><br><span style='color:#64748b'>"
         "Credits are valid 12 months; buy more any time.</span>"},
        {Json{{"allowance_remaining_usd", nullptr}, {"remaining_usd", 5}, {"credit_balance_usd", 1}, {"budget_usd", "10"},
              {"month", "<img src=x> & co"}},
         "<span style='color:#14632B;font-size:15px'><b>100 AI credits available</b></span>&nbsp;&nbsp;\u00b7&nbsp;&nbsp;"
         "monthly allowance left in &lt;img src=x&gt; &amp; co: <b>0</b> of 1,000 AI credits&nbsp;&nbsp;\u00b7&nbsp;&nbsp;"
         "purchased <b>100 AI credits</b><br><span style='color:#64748b'>Credits are valid 12 months; buy more any time.</span>"},
        {Json{{"remaining_usd", 5}, {"budget_usd", 10}, {"credits_per_usd", 10}},
         "<span style='color:#14632B;font-size:15px'><b>50 AI credits available</b></span>&nbsp;&nbsp;\u00b7&nbsp;&nbsp;"
         "monthly allowance left in : <b>50</b> of 100 AI credits&nbsp;&nbsp;\u00b7&nbsp;&nbsp;purchased <b>0 AI credits</b>"
         "<br><span style='color:#64748b'>Credits are valid 12 months; buy more any time.</span>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.record.dump());
        ai_usage::set_credit_rate(100.0);
        panel->show_account(c.record);
        EXPECT_EQ(to_std(balance()), c.expected);
    }
    // An amount that is no number changes nothing, not even the rate.
    ai_usage::set_credit_rate(100.0);
    const QString before = balance();
    EXPECT_ANY_THROW(panel->show_account(Json{{"credit_balance_usd", "lots"}, {"credits_per_usd", 7}}));
    EXPECT_EQ(balance(), before);
    EXPECT_EQ(ai_usage::CREDITS_PER_USD.load(), 100.0);
}

TEST_F(AiAccountPanel, RefreshShowsTheAccountOrTheGatewaysErrorInRed) {
    Peer peer({Peer::reply(Json{{"credit_balance_usd", 4.5}}), Peer::raw(200, "<html>not json</html>")});
    open(peer);
    EXPECT_EQ(balance(), QString::fromUtf8("Loading\u2026"));
    EXPECT_FALSE(panel->btn_refresh->isEnabled());
    ASSERT_TRUE(wait_for([&] { return panel->btn_refresh->isEnabled(); }));
    EXPECT_TRUE(balance().contains("450 AI credits available"));
    ASSERT_EQ(peer.requests().size(), 1u);
    EXPECT_EQ(peer.requests()[0].method + " " + peer.requests()[0].target, "GET /v1/velquor/usage");
    panel->btn_refresh->click();
    ASSERT_TRUE(wait_for([&] { return panel->btn_refresh->isEnabled(); }));
    EXPECT_TRUE(balance().startsWith("<span style='color:#9B1C1C'>"));
    EXPECT_FALSE(balance().contains("available"));
    EXPECT_FALSE(balance().contains("<html>"));  // whatever the text quotes is escaped
}

TEST_F(AiAccountPanel, AnAnswerThatIsNoAccountRecordCouldNotBeRead) {
    for (const char* body : {"[1,2]", "null", "42", "\"plenty\"", "true"}) {
        SCOPED_TRACE(body);
        Peer peer({Peer::raw(200, body, {{"content-type", "application/json"}})});
        open(peer);
        ASSERT_TRUE(wait_for([&] { return panel->btn_refresh->isEnabled(); }));
        EXPECT_EQ(balance(), "<span style='color:#9B1C1C'>The AI account could not be read: the AI service's answer "
                             "is not an account record.</span>");
        EXPECT_EQ(peer.requests().size(), 1u);
        panel.reset();
    }
}

TEST_F(AiAccountPanel, ADeveloperKeySendsNothingAndOffersNoPurchase) {
    Peer peer({Peer::reply(Json{{"credit_balance_usd", 4.5}})});
    key.set("sk-ant-dev");
    open(peer);
    EXPECT_EQ(balance(), QString::fromUtf8("AI runs on a developer Anthropic API key (ANTHROPIC_API_KEY) \u2014 no Velquor "
                                           "credits are used."));
    EXPECT_FALSE(panel->btn_buy->isEnabled());
    EXPECT_TRUE(panel->btn_refresh->isEnabled());
    wait_for_account_calls();
    EXPECT_EQ(peer.connections(), 0);
    key.set("");  // an empty key counts as none
    panel->refresh();
    ASSERT_TRUE(wait_for([&] { return panel->btn_refresh->isEnabled(); }));
    EXPECT_EQ(peer.requests().size(), 1u);
}

TEST_F(AiAccountPanel, OnlyAnHttpsLinkIsOpened) {
    const struct {
        Peer::Step link;
        const char* opened;
        const char* warning;
    } cases[] = {
        {Peer::reply(Json{{"url", "https://pay.invalid/checkout?s=1"}}), "https://pay.invalid/checkout?s=1", nullptr},
        {Peer::reply(Json{{"url", "file:///etc/passwd"}}), nullptr,
         "The AI service gave a purchase link that is not a secure web address (https://)."},
        {Peer::reply(Json{{"url", "velquor-run:calc"}}), nullptr,
         "The AI service gave a purchase link that is not a secure web address (https://)."},
        {Peer::reply(Json{{"error", "No account yet."}}), nullptr, "No account yet."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link.body);
        opened.clear();
        Peer peer({Peer::reply(Json{{"credit_balance_usd", 1}}), c.link});
        open(peer);
        ASSERT_TRUE(wait_for([&] { return panel->btn_refresh->isEnabled(); }));
        test::ModalBoxes boxes;
        panel->btn_buy->click();
        EXPECT_FALSE(panel->btn_buy->isEnabled());
        EXPECT_EQ(panel->btn_buy->text(), QString::fromUtf8("Opening\u2026"));
        ASSERT_TRUE(wait_for([&] { return panel->btn_buy->isEnabled(); }));
        EXPECT_EQ(panel->btn_buy->text(), QString::fromUtf8("Buy AI credits\u2026"));
        EXPECT_EQ(peer.requests().back().method + " " + peer.requests().back().target, "POST /v1/velquor/credits/link");
        if (c.opened) {
            EXPECT_EQ(opened, std::vector<QString>{c.opened});
            EXPECT_TRUE(boxes.seen.empty());
        } else {
            EXPECT_TRUE(opened.empty());
            ASSERT_EQ(boxes.seen.size(), 1u);
            EXPECT_EQ(boxes.seen[0].title, "Buy AI credits");
            EXPECT_EQ(boxes.seen[0].text, QString::fromUtf8(c.warning) + "\n\nYou can also buy credits at " +
                                              QString::fromUtf8(ai_client::CREDITS_PAGE));
        }
        panel.reset();
    }
}

TEST_F(AiAccountPanel, AnAnswerForAClosedPanelIsDropped) {
    Peer::Step slow = Peer::reply(Json{{"credit_balance_usd", 1}});
    slow.delay_s = 0.3;
    Peer peer({slow});
    open(peer);
    ASSERT_TRUE(test::wait_until([&] { return peer.requests().size() == 1; }));
    panel.reset();
    wait_for_account_calls();
    QApplication::processEvents();  // the queued hand-over finds no panel
    EXPECT_EQ(peer.requests().size(), 1u);
}

}  // namespace
