// "Auto-Generation Analog Program…": the scaled tags it creates, the one routine it writes and
// finds again by its marker, its name, and Main's call of it.
#include <gtest/gtest.h>

#include <optional>

#include <QAction>
#include <QLineEdit>

#include "generated_routines_test_support.h"
#include "hmi/generators/auto_analog_scale_dialog.h"
#include "logic/codegen/analog_scale_codegen.h"
#include "hmi/main_window/generator_commands_autogen.h"

using namespace velquor;
using namespace velquor::test;

namespace {

Json row(const std::string& raw, const std::string& scaled, double raw_min = 0.0, double raw_max = 27648.0) {
    return Json{{"raw_tag", raw},     {"raw_min", raw_min}, {"raw_max", raw_max},
                {"eu_min", 0.0},      {"eu_max", 100.0},    {"scaled_tag", scaled}};
}

Json spec(const std::string& name, Json inputs) { return Json{{"name", name}, {"inputs", std::move(inputs)}}; }

struct AutoAnalogScaleCommand : GeneratorWindow {
    int runs = 0;
    Json offered;  // the existing source the dialog was opened with, as its name field shows it
    // The dialog confirms with this result (null: it is cancelled).
    void answer(Json result) {
        prompts.modal = [this, result](QDialog* d) {
            ++runs;
            auto* dlg = qobject_cast<AutoAnalogScaleDialog*>(d);
            if (!dlg) return int(QDialog::Rejected);
            offered = Json{{"name", to_std(dlg->_name_edit->text())}, {"rows", dlg->_table->rowCount()}};
            if (result.is_null()) return int(QDialog::Rejected);
            dlg->result = result;
            return int(QDialog::Accepted);
        };
    }
    std::string type_of(const std::string& tag) const {
        for (const Json& t : w->_project.tags)
            if (json_text(t, "name") == tag) return json_text(t, "data_type");
        return "(none)";
    }
};

TEST_F(AutoAnalogScaleCommand, CancelChangesNothing) {
    routines() = Json::array();
    answer(Json());
    w->_shell.act_auto_analog_scale->trigger();
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(routines().empty());
    EXPECT_TRUE(w->_project.tags.empty());
    EXPECT_FALSE(w->_unsaved);
}

TEST_F(AutoAnalogScaleCommand, FirstRunCreatesTagsAndAMainRoutineThenOpensIt) {
    routines() = Json::array();
    w->_project.tags = Json::array({{{"name", "Level_EU"}, {"data_type", "DINT"}}});
    const Json result = spec("Auto_Analog_Scaling", Json::array({row("AI_Flow", "Flow_EU"), row("AI_Level", "Level_EU"),
                                                                row("AI_Flow2", " Flow_EU ")}));
    answer(result);
    w->_generators.on_auto_analog_scale();

    EXPECT_EQ(tag_names(), (std::vector<std::string>{"Level_EU", "Flow_EU"}));
    EXPECT_EQ(type_of("Flow_EU"), "REAL");
    EXPECT_EQ(type_of("Level_EU"), "DINT");
    ASSERT_EQ(routines().size(), 1u);
    const Json& r = routines()[0];
    EXPECT_EQ(keys_of(r), (std::vector<std::string>{"routine_id", "name", "is_main", "enabled", "source", "var_bindings",
                                                    "auto_analog_scale_source"}));
    EXPECT_EQ(r["routine_id"], 1);
    EXPECT_EQ(r["is_main"], true);
    EXPECT_EQ(r["auto_analog_scale_source"], result);
    const std::string source = r["source"];
    EXPECT_NE(source.find("Level_EU : DINT;"), std::string::npos) << source;
    EXPECT_NE(source.find("AI_Flow : REAL;"), std::string::npos) << "a raw tag that is no project tag is REAL";
    EXPECT_EQ(source.find("CALL"), std::string::npos);
    EXPECT_EQ(type_of("AI_Flow"), "(none)");
    EXPECT_TRUE(w->_unsaved);
    EXPECT_EQ(open_editor_ids(), std::vector<Json>{Json(1)});
}

TEST_F(AutoAnalogScaleCommand, ATakenNameGetsASuffixAndMainCallsThatName) {
    routines() = Json::array({routine_rec(1, "Main", true, "x := 1;"), routine_rec(2, "Auto_Analog_Scaling"),
                              routine_rec(4, "Other")});
    answer(spec("Auto_Analog_Scaling", Json::array({row("AI_1", "EU_1")})));
    w->_generators.on_auto_analog_scale();
    ASSERT_EQ(routines().size(), 4u);
    EXPECT_EQ(routines()[3]["name"], "Auto_Analog_Scaling_2");
    EXPECT_EQ(routines()[3]["routine_id"], 3);
    EXPECT_EQ(routines()[3]["is_main"], false);
    EXPECT_EQ(routines()[0]["source"], "x := 1;\nCALL Auto_Analog_Scaling_2;\n");
}

TEST_F(AutoAnalogScaleCommand, ARerunRegeneratesInPlaceAndARenameIsFollowedByMain) {
    routines() = Json::array({routine_rec(1, "Main", true, "x := 1;\n"), routine_rec(2, "Pumps")});
    answer(spec("Scaling", Json::array({row("AI_1", "EU_1")})));
    w->_generators.on_auto_analog_scale();
    ASSERT_EQ(routines().size(), 3u);
    routines()[2]["enabled"] = false;
    routines()[2]["source"] = "// edited by hand";

    // The same configuration again: same record, same call.
    answer(spec("Scaling", Json::array({row("AI_1", "EU_1"), row("AI_2", "EU_2")})));
    w->_generators.on_auto_analog_scale();
    EXPECT_EQ(offered, (Json{{"name", "Scaling"}, {"rows", 1}}));
    ASSERT_EQ(routines().size(), 3u);
    const Json& r = routines()[2];
    EXPECT_EQ(r["routine_id"], 3);
    EXPECT_EQ(r["name"], "Scaling");
    EXPECT_EQ(r["enabled"], false);
    EXPECT_EQ(r["is_main"], false);
    EXPECT_NE(r["source"].get<std::string>().find("EU_2 :="), std::string::npos);
    EXPECT_EQ(routines()[0]["source"], "x := 1;\nCALL Scaling;\n");

    // Renamed to another routine's name: it becomes Pumps_2, and Main calls Pumps_2.
    answer(spec("Pumps", Json::array({row("AI_1", "EU_1")})));
    w->_generators.on_auto_analog_scale();
    EXPECT_EQ(routine_names(), (std::vector<std::string>{"Main", "Pumps", "Pumps_2"}));
    EXPECT_EQ(routines()[0]["source"], "x := 1;\nCALL Pumps_2;\n");
    EXPECT_EQ(routines()[2]["auto_analog_scale_source"]["name"], "Pumps");
}

TEST_F(AutoAnalogScaleCommand, ARejectedConfigurationKeepsTheNewTagsAndNoRoutine) {
    routines() = Json::array({routine_rec(1, "Main", true, "x := 1;\n")});
    answer(spec("Scaling", Json::array({row("AI_1", "Flow_EU", 5.0, 5.0)})));
    w->_generators.on_auto_analog_scale();
    EXPECT_EQ(last().icon, QMessageBox::Warning);
    EXPECT_EQ(last().title, "Auto-Generation Analog Program");
    EXPECT_NE(last().text.find("Raw Max must be different from Raw Min."), std::string::npos) << last().text;
    EXPECT_EQ(tag_names(), std::vector<std::string>{"Flow_EU"});
    EXPECT_EQ(routines(), Json::array({routine_rec(1, "Main", true, "x := 1;\n")}));
    EXPECT_TRUE(open_editor_ids().empty());
}

TEST(GeneratedRoutineNames, TheFirstFreeOfTheNameAndItsNumberedForms) {
    struct Case {
        const char* what;
        std::vector<std::string> names;  // the list's routine names
        std::optional<std::size_t> skip;
        std::string expected;
    };
    const Case cases[] = {
        {"free", {"Main"}, std::nullopt, "Scaling"},
        {"taken, then numbered from 2", {"Scaling", "Scaling_2"}, std::nullopt, "Scaling_3"},
        {"the routine's own name does not count", {"Main", "Scaling"}, 1, "Scaling"},
        {"another letter case is another name", {"scaling"}, std::nullopt, "Scaling"},
        {"a gap is used", {"Scaling", "Scaling_3"}, std::nullopt, "Scaling_2"},
    };
    for (const Case& c : cases) {
        Json list = Json::array();
        for (const std::string& n : c.names) list.push_back(routine_rec(1, n));
        EXPECT_EQ(autogen::free_routine_name(list, "Scaling", c.skip), c.expected) << c.what;
    }
    Json unnamed = Json::array({Json::object()});
    EXPECT_EQ(autogen::free_routine_name(unnamed, "", std::nullopt), "_2") << "a routine without a name counts as \"\"";
}

}  // namespace
