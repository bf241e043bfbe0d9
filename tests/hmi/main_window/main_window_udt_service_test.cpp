// The UDT types service installed in a real main window: the tag dock offers the project's UDT
// types, creates instances, runs the types manager with the instance sync after it, carries
// renames into logic and tags, and the saved project holds the result.
#include <QComboBox>
#include <QPushButton>
#include <QTableWidget>

#include "../panels/tag_browser_panel_test_support.h"
#include "core/json_codec.h"
#include "hmi/panels/tag_browser_panel.h"
#include "hmi/tags/udt_editor_dialogs.h"
#include "hmi/tags/udt_editor_service.h"
#include "main_window_test_support.h"

namespace velquor {
namespace {

using Strings = std::vector<std::string>;

Json motor_udt() {
    return Json{{"udt_id", 1}, {"name", "Motor_UDT"}, {"source", "TYPE Motor_UDT : STRUCT Spd : REAL; Run : BOOL; END_STRUCT END_TYPE"}};
}

Strings instance_tags(const Json& tags) {
    Strings out;
    for (const Json& t : tags)
        if (t.contains("udt_instance")) out.push_back(t["name"].get<std::string>());
    return out;
}

struct UdtService : test::IsolatedSettings {
    // Runs the types manager and its member editors; the boxes stay the standard ones, which the
    // tag panel's modal driver answers.
    std::function<int(QDialog*)> modal = [](QDialog*) { return 0; };
    void SetUp() override {
        test::IsolatedSettings::SetUp();
        LogicPrompts prompts = LogicPrompts::standard();
        prompts.run_modal = [this](QDialog* d) { return modal(d); };
        set_udt_services(std::make_shared<UdtEditorService>(prompts));
    }
    void TearDown() override {
        set_udt_services(nullptr);
        test::IsolatedSettings::TearDown();
    }
    // Adds one instance of `type` through the tag dock's Add Tag dialog.
    static void add_instance(MainWindow& w, test::TagPanelModalDriver& driver, const std::string& name, const std::string& type) {
        driver.on_dialog([name, type](QDialog& d) {
            test::set_text(d, "e_name", to_qstring(name));
            auto* cb = test::field<QComboBox>(d, "cb_type");
            cb->setCurrentIndex(cb->findData(to_qstring("udt:" + type)));
            d.accept();
        });
        w._tag_panel()->_on_add_tag();
    }
};

TEST_F(UdtService, ServiceAnswersFromTheTypeLayer) {
    UdtEditorService s;
    const Json defs = Json::array({motor_udt(), Json{{"name", "Broken"}, {"source", "TYPE Broken"}},
                                   Json{{"name", "A_T"}, {"source", "TYPE A_T : STRUCT M : Motor_UDT; END_STRUCT END_TYPE"}}});
    EXPECT_EQ(s.type_names(defs), (Strings{"A_T", "Motor_UDT"}));
    EXPECT_EQ(s.types_using({"Motor_UDT"}, defs), (std::set<std::string>{"A_T", "Motor_UDT"}));
    EXPECT_THROW(s.expand("Broken", defs), UdtValueError);
    Json tags = s.build_instance_tags("C1", "A_T", defs, "", "", true).first;
    EXPECT_EQ(instance_tags(tags), (Strings{"C1.M.Spd", "C1.M.Run"}));
    EXPECT_EQ(s.instances(tags, "A_T"), (Strings{"C1"}));
    const Json plan = s.plan_structure_rename(tags, "C1", "C2", true);
    s.apply_structure_rename(tags, plan);
    EXPECT_EQ(instance_tags(tags), (Strings{"C2.M.Spd", "C2.M.Run"}));
    Json new_defs = defs;
    new_defs[0]["source"] = "TYPE Motor_UDT : STRUCT Speed : REAL; Run : BOOL; Fault : BOOL; END_STRUCT END_TYPE";
    // The nested member is renamed through the entry of its own type.
    s.apply_member_renames(tags, s.plan_member_renames(tags, {{"Motor_UDT", {{"Spd", "Speed"}}}}, new_defs));
    EXPECT_EQ(instance_tags(tags), (Strings{"C2.M.Speed", "C2.M.Run"}));
    const Json synced = s.sync_instance(tags, "C2", "A_T", new_defs, true);
    EXPECT_EQ(synced["added"], (Json{"C2.M.Fault"}));
    EXPECT_EQ(synced["orphaned"], Json::array());
}

// "UDT Types…" in the tag dialog runs the real manager; a member renamed there reaches the
// routine's bindings and the element tags, and an added element is synced after "Update Tag
// Instances". The saved project holds the element tags and the type.
TEST_F(UdtService, TagDockCreatesAndUpdatesInstancesThroughTheTypesManager) {
    const std::filesystem::path file = dir.path() / "udt.hmi";
    {
        MainWindow w;
        w._project.logic_udt_defs.push_back(motor_udt());
        w._project.logic_routines.push_back(Json{{"routine_id", 9},
                                         {"name", "Drive"},
                                         {"source", "VAR\n  M : Motor_UDT;\nEND_VAR\nM.Spd := 1.5;"},
                                         {"var_bindings", {{"M.Spd", "Motor1.Spd"}}}});
        test::TagPanelModalDriver driver;
        add_instance(w, driver, "Motor1", "Motor_UDT");
        EXPECT_EQ(instance_tags(w._project.tags), (Strings{"Motor1.Spd", "Motor1.Run"}));
        EXPECT_EQ(w._project.tags[0]["udt_type"], "Motor_UDT");

        modal = [](QDialog* dlg) {
            if (auto* m = dynamic_cast<UdtTypesManagerDialog*>(dlg)) {
                m->_table->selectRow(0);
                m->_edit();
                return 1;
            }
            auto* e = dynamic_cast<UdtMemberEditorDialog*>(dlg);
            if (!e) return 0;
            e->_table->item(0, 0)->setText("Speed");
            e->_add_row();
            e->_table->item(2, 0)->setText("Fault");
            e->_save();
            return e->result();
        };
        std::vector<QString> type_items;
        std::vector<test::PanelMessage> boxes;
        driver.on_dialog([&](QDialog& d) {
            // The boxes that follow the manager open inside this handler: a driver of their own.
            test::TagPanelModalDriver inner;
            auto* cb = test::field<QComboBox>(d, "cb_type");
            for (int i = 0; i < cb->count(); ++i) type_items.push_back(cb->itemText(i));
            auto* button = test::field<QPushButton>(d, "btn_udt_types");
            EXPECT_TRUE(button->isEnabled());
            button->click();
            boxes = inner.messages;
            d.reject();
        });
        w._tag_panel()->_on_add_tag();
        EXPECT_NE(std::find(type_items.begin(), type_items.end(), QStringLiteral("Motor_UDT  (UDT)")), type_items.end());

        EXPECT_EQ(instance_tags(w._project.tags), (Strings{"Motor1.Speed", "Motor1.Run", "Motor1.Fault"}));
        EXPECT_EQ(w._project.tags[0]["plc_address"], "Motor1.Speed");
        EXPECT_EQ(w._project.logic_routines.back()["source"], "VAR\n  M : Motor_UDT;\nEND_VAR\nM.Speed := 1.5;");
        EXPECT_EQ(w._project.logic_routines.back()["var_bindings"], (Json{{"M.Speed", "Motor1.Speed"}}));
        std::vector<std::string> titles;
        for (const auto& m : boxes) titles.push_back(to_std(m.title));
        EXPECT_EQ(titles, (Strings{"Update Tag Instances", "Tag Instances Updated"}));
        ASSERT_EQ(boxes.size(), 2u);
        const std::string report = to_std(boxes[1].text);
        EXPECT_NE(report.find("1 Logic Editor item(s) updated: routine \"Drive\"\n"), std::string::npos) << report;
        EXPECT_NE(report.find("1 element tag(s) renamed, with every reference to them (1 PLC address(es) updated):\n"
                              "    Motor1.Spd \u2192 Motor1.Speed"),
                  std::string::npos)
            << report;
        EXPECT_NE(report.find("Motor_UDT: 1 tag(s) added, 0 retyped, 0 removed."), std::string::npos) << report;
        w._files.save_project(file.string());
    }
    const Json saved = read_json_file(file);
    EXPECT_EQ(instance_tags(saved["tags"]), (Strings{"Motor1.Speed", "Motor1.Run", "Motor1.Fault"}));
    ASSERT_EQ(saved["logic_udt_defs"].size(), 1u);
    EXPECT_NE(json_text(saved["logic_udt_defs"][0], "source").find("Fault : BOOL;"), std::string::npos);
    MainWindow again;
    again._files.load_project(file.string());
    EXPECT_EQ(instance_tags(again._project.tags), (Strings{"Motor1.Speed", "Motor1.Run", "Motor1.Fault"}));
    EXPECT_EQ(again._project.tags[2]["udt_instance"], "Motor1");
    const auto drive = std::find_if(again._project.logic_routines.begin(), again._project.logic_routines.end(),
                                    [](const Json& r) { return json_text(r, "name") == "Drive"; });
    ASSERT_NE(drive, again._project.logic_routines.end());
    EXPECT_EQ((*drive)["source"], "VAR\n  M : Motor_UDT;\nEND_VAR\nM.Speed := 1.5;");
    EXPECT_EQ((*drive)["var_bindings"], (Json{{"M.Speed", "Motor1.Speed"}}));
}

}  // namespace
}  // namespace velquor
