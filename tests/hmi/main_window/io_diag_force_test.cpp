// The IO Diagnosis window's forced writes and watch list as the main window answers them: a
// login when security asks for one, the write through the operator path, one WARNING per forced
// write, and the watch list saved with the project.
#include <QPushButton>
#include <QTest>

#include "core/json_codec.h"
#include "hmi/run_mode/scripted_prompter.h"
#include "hmi/run_mode/security.h"
#include "main_window_test_support.h"
#include "support/test_log.h"

using namespace velquor;
using namespace velquor::test;

namespace {

struct IoDiagForce : IsolatedSettings {
    std::unique_ptr<MainWindow> w;
    ScriptedPrompter* prompts = nullptr;

    void SetUp() override {
        IsolatedSettings::SetUp();
        w = std::make_unique<MainWindow>();
        auto p = std::make_unique<ScriptedPrompter>();
        prompts = p.get();
        w->_run_prompter = std::move(p);
        w->_available_tags = Json::array({Json{{"name", "Speed"}, {"data_type", "INT"}, {"internal", true}}});
        w->_security = Json{{"enabled", true},
                            {"users", Json::array({Json{{"username", "ann"}, {"group", "Operators"}}})}};
        w->_set_cached_tag_value("Speed", 5);
    }
    void TearDown() override {
        w.reset();
        clear_current_session();
        set_security_enabled(false);
        IsolatedSettings::TearDown();
    }
    Json speed() const {
        const auto it = w->_tag_value_cache.find("Speed");
        return it == w->_tag_value_cache.end() ? Json() : it->second;
    }
};

}  // namespace

TEST_F(IoDiagForce, WithoutSecurityTheValueIsWrittenAtOnceAndLogged) {
    set_security_enabled(false);
    LogCapture log;
    w->_on_io_diagnosis_write("Speed", "7");
    EXPECT_EQ(speed(), Json(7)) << "converted to the tag's type";
    EXPECT_TRUE(prompts->calls.empty());
    EXPECT_EQ(log.count("velquor.io_diagnosis", "WARNING", "Forced write by (nobody logged in): Speed from 5 to 7"), 1);
}

TEST_F(IoDiagForce, ALoginIsAskedForFirstAndStaysTheSessions) {
    set_security_enabled(true);
    w->show();
    w->_btn_user->show();
    prompts->logins.push_back(LoginResult{"ann", "Operators"});
    LogCapture log;
    w->_on_io_diagnosis_write("Speed", 9);
    EXPECT_EQ(prompts->calls, (std::vector<std::string>{"login"}));
    EXPECT_EQ(speed(), Json(9));
    EXPECT_EQ(get_current_user().value_or(""), "ann");
    EXPECT_EQ(w->_tag_value_cache.at("System.CurrentUser"), Json("ann"));
    EXPECT_EQ(w->_tag_value_cache.at("System.CurrentUserGroup"), Json("Operators"));
    EXPECT_EQ(w->_btn_user->text(), QString::fromUtf8("\xF0\x9F\x91\xA4 ann (Operators)"));
    EXPECT_EQ(log.count("velquor.io_diagnosis", "WARNING", "Forced write by ann: Speed from 5 to 9"), 1);

    w->_on_io_diagnosis_write("Speed", 10);
    EXPECT_EQ(prompts->calls.size(), 1u) << "the login holds for later writes";
    EXPECT_EQ(speed(), Json(10));
}

TEST_F(IoDiagForce, ACancelledLoginDropsTheWrite) {
    set_security_enabled(true);
    prompts->logins.push_back(std::nullopt);
    prompts->logins.push_back(LoginResult{"", ""});
    LogCapture log;
    w->_on_io_diagnosis_write("Speed", 9);
    w->_on_io_diagnosis_write("Speed", 9);
    EXPECT_EQ(speed(), Json(5));
    EXPECT_FALSE(get_current_user().has_value() && !get_current_user()->empty());
    EXPECT_EQ(log.count("velquor.io_diagnosis", "WARNING", "Forced write"), 0);
}

TEST_F(IoDiagForce, TheWatchListIsKeptAndSavedWithTheProject) {
    w->_on_io_diag_watch_changed(QStringList{"Speed", "Flow"});
    EXPECT_EQ(w->_io_diag_watch, Json::array({"Speed", "Flow"}));
    EXPECT_TRUE(w->windowTitle().startsWith('*'));
    const auto path = dir.path() / "watch.hmi";
    w->_save_project(path.string());
    const Json saved = read_json_file(path);
    EXPECT_EQ(saved.at("io_diagnosis_watch"), Json::array({"Speed", "Flow"}));
}
