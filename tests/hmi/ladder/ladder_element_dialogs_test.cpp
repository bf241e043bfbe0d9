// The element dialogs driven directly: build on a map, fill, accept, inspect the map.
#include <gtest/gtest.h>

#include <map>

#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>

#include "hmi/ladder/ladder_element_dialogs.h"
#include "logic/codegen/ladder_codegen.h"
#include "logic/st/logic_engine.h"
#include "logic/st/st_parser.h"
#include "hmi/sequence/sequence_raw_st.h"
#include "ladder_test_host.h"

using namespace velquor;
using namespace velquor::ladder;

namespace {

// Records the warnings a dialog shows instead of opening boxes.
template <typename Dialog>
std::vector<QString>& record_warnings(Dialog& dlg, std::vector<QString>& seen) {
    dlg.prompts.message = [&seen](QWidget*, QMessageBox::Icon, const QString& title, const QString& text) {
        seen.push_back(title + ": " + text);
    };
    return seen;
}

}  // namespace

TEST(LadderDialog, ContactWriteBacks) {
    struct Case {
        Json node;
        int op_index;            // set before OK; -1 keeps what the dialog opened with
        QString tag, instance;   // typed before OK
        int shown_op;            // the op the dialog opened with
        Json expected;
    };
    const std::vector<Case> cases = {
        {Json{{"type", "contact"}, {"tag", "Run"}}, -1, " Start ", "", 0,
         Json{{"type", "contact"}, {"tag", "Start"}, {"op", "XIC"}}},
        {Json{{"type", "contact"}, {"tag", "Run"}, {"op", "BOGUS"}, {"instance", "X"}, {"note", 7}}, -1, "Run", "",
         0, Json{{"type", "contact"}, {"tag", "Run"}, {"op", "XIC"}, {"note", 7}}},
        {Json{{"type", "contact"}, {"tag", "Run"}, {"op", "OSR"}, {"instance", "Edge1"}}, 1, "Run", "Typed", 2,
         Json{{"type", "contact"}, {"tag", "Run"}, {"op", "XIO"}}},
        {Json{{"type", "contact"}, {"tag", "Run"}, {"op", "XIC"}}, 3, "Run", " Fall1 ", 0,
         Json{{"type", "contact"}, {"tag", "Run"}, {"op", "OSF"}, {"instance", "Fall1"}}},
    };
    for (const Case& c : cases) {
        Json node = c.node;
        ContactEditDialog dlg(node, {}, {});
        EXPECT_EQ(dlg._op->currentIndex(), c.shown_op) << c.node.dump();
        if (c.op_index >= 0) dlg._op->setCurrentIndex(c.op_index);
        dlg._tag->edit->setText(c.tag);
        dlg._instance->setText(c.instance);
        std::vector<QString> seen;
        record_warnings(dlg, seen);
        dlg.accept();
        EXPECT_TRUE(seen.empty()) << c.node.dump();
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
        EXPECT_EQ(node, c.expected) << c.node.dump();
    }
}

TEST(LadderDialog, ContactChecksAndInstanceVisibility) {
    Json node{{"type", "contact"}, {"tag", ""}, {"op", "OSF"}};
    const Json before = node;
    ContactEditDialog dlg(node, {}, {});
    dlg.show();
    EXPECT_TRUE(dlg._instance->isVisible());
    std::vector<QString> seen;
    record_warnings(dlg, seen);
    dlg._tag->edit->setText("   ");
    dlg.accept();
    EXPECT_EQ(seen, (std::vector<QString>{"Edit Contact: Tag is required."})) << "only the tag warning";
    dlg._tag->edit->setText("Run");
    dlg.accept();
    EXPECT_EQ(seen.back(), "Edit Contact: Instance name is required for a Rising/Falling Edge contact.");
    EXPECT_EQ(node, before);
    EXPECT_TRUE(dlg.isVisible()) << "a failed check keeps the dialog open";

    dlg._instance->setText("kept");
    dlg._op->setCurrentIndex(0);
    EXPECT_FALSE(dlg._instance->isVisible());
    EXPECT_FALSE(dlg._instance_label->isVisible());
    EXPECT_EQ(dlg._instance->text(), "kept") << "hiding keeps the text";
    dlg.reject();
    EXPECT_EQ(node, before) << "Cancel writes nothing";
}

TEST(LadderDialog, CompareWriteBacks) {
    Json node{{"type", "compare"}, {"tag1", "Level"}, {"opr", "=="}, {"tag2", "10"}, {"extra", "x"}};
    CompareEditDialog dlg(node, {}, {});
    EXPECT_EQ(dlg._opr->currentText(), "=") << "an unknown operator shows the first entry";
    EXPECT_EQ(node["opr"], "==") << "and is not written before OK";
    std::vector<QString> seen;
    record_warnings(dlg, seen);
    dlg._t2->edit->setText("  ");
    dlg.accept();
    EXPECT_EQ(seen, (std::vector<QString>{"Edit Compare: Both values are required."}));
    EXPECT_EQ(node["tag2"], "10");
    dlg._t2->edit->setText(" 0 ");
    dlg.accept();
    EXPECT_EQ(node, (Json{{"type", "compare"}, {"tag1", "Level"}, {"opr", "="}, {"tag2", "0"}, {"extra", "x"}}));

    Json other{{"type", "compare"}, {"tag1", "A"}, {"opr", ">="}, {"tag2", "B"}};
    CompareEditDialog shown(other, {}, {});
    EXPECT_EQ(shown._opr->currentText(), ">=");
}

TEST(LadderDialog, FbBitWriteBacks) {
    Json fresh{{"type", "fb_bit"}, {"instance", ""}, {"field", "Q"}};
    FbBitEditDialog dlg(fresh, {"T1", "C1"});
    EXPECT_EQ(dlg._instance->currentText(), "") << "a new leaf shows no instance even with names listed";
    EXPECT_EQ(dlg._instance->count(), 2);
    std::vector<QString> seen;
    record_warnings(dlg, seen);
    dlg.accept();
    EXPECT_EQ(seen, (std::vector<QString>{"Edit Function Block Bit: Instance name is required."}));
    dlg._instance->setEditText(" NotListed ");
    dlg._field->setEditText(" ET ");
    dlg.accept();
    EXPECT_EQ(fresh, (Json{{"type", "fb_bit"}, {"instance", "NotListed"}, {"field", " ET "}}));

    Json no_field{{"type", "fb_bit"}, {"instance", "T1"}};
    FbBitEditDialog empty_list(no_field, {});
    EXPECT_EQ(empty_list._field->currentText(), "Q");
    EXPECT_TRUE(empty_list._instance->isEditable());
    empty_list._field->setEditText("");
    empty_list.accept();
    EXPECT_EQ(no_field["field"], "") << "the field is stored exactly as typed, empty included";
}

TEST(LadderDialog, LeafOpenerMarksTheOpenEditor) {
    ladder_test::TestHost host;
    Ctx ctx(host, {}, {});
    Json node{{"type", "contact"}, {"tag", "Run"}, {"op", "XIC"}};
    const Json before = node;
    bool editor_marked = false;
    QWidget* seen_parent = nullptr;
    auto answer = [&](bool accept) {
        QTimer::singleShot(0, [&, accept] {
            auto* dlg = qobject_cast<ContactEditDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dlg, nullptr);
            editor_marked = ctx.open_editor.data() == dlg;
            seen_parent = dlg->parentWidget();
            dlg->_tag->edit->setText("Stop");
            accept ? dlg->accept() : dlg->reject();
        });
    };
    answer(false);
    EXPECT_FALSE(open_standard_leaf_editor("contact", node, ctx));
    EXPECT_EQ(node, before) << "Cancel leaves the node as it was";
    EXPECT_TRUE(editor_marked) << "the canvas knows its editor while it is open";
    EXPECT_EQ(seen_parent, &host.canvas);
    EXPECT_EQ(ctx.open_editor.data(), nullptr);

    answer(true);
    EXPECT_TRUE(open_standard_leaf_editor("contact", node, ctx));
    EXPECT_EQ(node["tag"], "Stop");

    Json unknown{{"type", "bogus"}};
    EXPECT_FALSE(open_standard_leaf_editor("bogus", unknown, ctx));
    EXPECT_EQ(unknown, (Json{{"type", "bogus"}}));
}

TEST(LadderDialog, CoilWriteBacks) {
    Json no_op{{"type", "coil"}, {"tag", "Motor"}};
    CoilEditDialog dlg(no_op, {}, {});
    EXPECT_EQ(dlg._op->currentText(), "OTE (Output Energize)");
    dlg._op->setCurrentIndex(1);
    dlg._tag->edit->setText(" Lamp ");
    dlg.accept();
    EXPECT_EQ(no_op, (Json{{"type", "coil"}, {"tag", "Lamp"}, {"op", "OTL"}}));

    Json odd{{"type", "coil"}, {"tag", "Motor"}, {"op", "OTX"}};
    CoilEditDialog unknown(odd, {}, {});
    EXPECT_EQ(unknown._op->currentIndex(), 0);
    std::vector<QString> seen;
    record_warnings(unknown, seen);
    unknown._tag->edit->setText("   ");
    unknown.accept();
    EXPECT_EQ(seen, (std::vector<QString>{"Edit Coil: Tag is required."}));
    EXPECT_EQ(odd["op"], "OTX") << "a refused OK writes nothing";
    unknown._tag->edit->setText("Motor");
    unknown.accept();
    EXPECT_EQ(odd["op"], "OTE");
}

TEST(LadderDialog, TimerWriteBacks) {
    struct Case {
        Json out;
        double typed_seconds;  // negative: keep what the box shows
        double shown_seconds;
        Json expected_ms;
        std::string expected_type;
    };
    const std::vector<Case> cases = {
        {Json{{"type", "timer"}, {"instance", "T1"}}, 2.5, 0.0, 2500, "TON"},
        {Json{{"type", "timer"}, {"instance", "T1"}, {"fb_type", "TP"}, {"preset_ms", 1234}}, -1, 1.234, 1234, "TP"},
        {Json{{"type", "timer"}, {"instance", "T1"}, {"fb_type", "RTO"}, {"preset_ms", 90'000'000}}, -1, 86400.0,
         86'400'000, "TON"},
    };
    for (const Case& c : cases) {
        Json out = c.out;
        TimerEditDialog dlg(out);
        EXPECT_DOUBLE_EQ(dlg._preset->value(), c.shown_seconds) << c.out.dump();
        if (c.typed_seconds >= 0) dlg._preset->setValue(c.typed_seconds);
        dlg.accept();
        EXPECT_EQ(out["preset_ms"], c.expected_ms) << c.out.dump();
        EXPECT_EQ(out["fb_type"], c.expected_type) << c.out.dump();
        EXPECT_TRUE(out["preset_ms"].is_number_integer());
    }

    Json blank{{"type", "timer"}, {"instance", ""}, {"fb_type", "TON"}, {"preset_ms", 0}};
    const Json before = blank;
    TimerEditDialog dlg(blank);
    std::vector<QString> seen;
    record_warnings(dlg, seen);
    dlg._instance->setText("  ");
    dlg.accept();
    EXPECT_EQ(seen, (std::vector<QString>{"Edit Timer: Instance name is required."}));
    EXPECT_EQ(blank, before);
}

TEST(LadderDialog, CounterWriteBacks) {
    Json out{{"type", "counter"},      {"instance", "C1"},
             {"fb_type", "CTX"},      {"preset", 3e9},
             {"reset_condition", Json{{"type", "series"}, {"items", Json::array()}}},
             {"comment", "kept"}};
    CounterEditDialog dlg(out, {}, {});
    EXPECT_EQ(dlg._fb_type->currentText(), "CTU");
    EXPECT_EQ(dlg._preset->value(), 2'000'000'000);
    EXPECT_EQ(dlg._reset->edit->text(), "") << "a reset tree without a tag shows blank";
    dlg.accept();
    EXPECT_EQ(out, (Json{{"type", "counter"},
                         {"instance", "C1"},
                         {"fb_type", "CTU"},
                         {"preset", 2'000'000'000},
                         {"reset_condition", nullptr},
                         {"comment", "kept"},
                         {"acc_tag", ""}}));

    Json fractional{{"type", "counter"}, {"instance", "C2"}, {"fb_type", "CTD"}, {"preset", 7.9},
                    {"reset_condition", Json{{"type", "contact"}, {"op", "XIO"}, {"tag", "Clear"}}}};
    CounterEditDialog second(fractional, {}, {});
    EXPECT_EQ(second._preset->value(), 7);
    EXPECT_EQ(second._reset->edit->text(), "Clear");
    second._acc_tag->edit->setText(" Count ");
    second.accept();
    EXPECT_EQ(fractional["reset_condition"], (Json{{"type", "contact"}, {"op", "XIC"}, {"tag", "Clear"}}))
        << "a reset tag always becomes a fresh XIC contact";
    EXPECT_EQ(fractional["acc_tag"], "Count");
    EXPECT_EQ(fractional["fb_type"], "CTD");

    Json blank{{"type", "counter"}, {"instance", ""}};
    CounterEditDialog refused(blank, {}, {});
    std::vector<QString> seen;
    record_warnings(refused, seen);
    refused.accept();
    EXPECT_EQ(seen, (std::vector<QString>{"Edit Counter: Instance name is required."}));
    EXPECT_EQ(blank, (Json{{"type", "counter"}, {"instance", ""}}));
}

TEST(LadderDialog, RawStActionAcceptsEmptyAndTrims) {
    Json out{{"type", "raw_st"}, {"text", "X := 1;"}};
    RawStEditDialog dlg(out, {});
    EXPECT_EQ(dlg._text->toPlainText(), "X := 1;");
    dlg._text->setPlainText("\n\n  Y := 2;\n  Z := 3;\n\n");
    dlg.accept();
    EXPECT_EQ(out["text"], "Y := 2;\n  Z := 3;");
    RawStEditDialog empty(out, {});
    empty._text->clear();
    empty.accept();
    EXPECT_EQ(out["text"], "");
    EXPECT_EQ(empty.result(), QDialog::Accepted);
}

TEST(LadderDialog, OutputOpenerDispatch) {
    ladder_test::TestHost host;
    Ctx ctx(host, {}, {});
    // Answers the next modal dialog: records its title and whether the canvas knew it, then
    // accepts or cancels.
    QString title;
    bool editor_marked = false;
    auto answer = [&](bool accept) {
        QTimer::singleShot(0, [&, accept] {
            auto* dlg = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dlg, nullptr);
            title = dlg->windowTitle();
            editor_marked = ctx.open_editor.data() == dlg;
            accept ? dlg->accept() : dlg->reject();
        });
    };
    struct Case {
        std::string type;
        QString title;
    };
    for (const Case& c : std::vector<Case>{{"coil", "Edit Coil"},
                                           {"timer", "Edit Timer"},
                                           {"counter", "Edit Counter"},
                                           {"raw_st", "Edit Raw ST Action"},
                                           {"motion", "Edit Motion Instruction"},
                                           {"mystery", "Edit Raw ST Action"}}) {
        Json out{{"type", c.type}, {"tag", "T"}, {"instance", "I"}, {"text", "A := 1;"}, {"note", 1}};
        const Json before = out;
        answer(false);
        EXPECT_FALSE(open_standard_output_editor(c.type, out, ctx));
        EXPECT_EQ(title, c.title) << c.type;
        EXPECT_TRUE(editor_marked) << c.type;
        EXPECT_EQ(out, before) << "Cancel leaves every key: " << c.type;
    }

    Json unknown{{"type", "mystery"}, {"text", " B := 2; "}, {"note", 1}};
    answer(true);
    EXPECT_TRUE(open_standard_output_editor("mystery", unknown, ctx));
    EXPECT_EQ(unknown, (Json{{"type", "raw_st"}, {"text", "B := 2;"}, {"note", 1}}));

    EXPECT_EQ(ctx.open_editor.data(), nullptr);
}

// A rung filled in through the dialogs is what the generator and the soft PLC run: a blank
// contact and coil become XIC Start -> OTE Motor, whose ST parses and drives Motor on the first
// scan.
TEST(LadderDialog, ARungEditedThroughTheDialogsRunsOnTheEngine) {
    Json routine{{"name", "Conveyor"},
                 {"rungs", Json::array({{{"comment", ""},
                                         {"condition", {{"type", "series"},
                                                        {"items", Json::array({{{"type", "contact"}, {"tag", ""}}})}}},
                                         {"outputs", Json::array({{{"type", "coil"}, {"tag", ""}}})}}})}};
    Json& rung = routine["rungs"][0];
    ContactEditDialog contact(rung["condition"]["items"][0], {}, {});
    contact._tag->edit->setText("Start");
    contact.accept();
    CoilEditDialog coil(rung["outputs"][0], {}, {});
    coil._tag->edit->setText("Motor");
    coil.accept();
    ASSERT_EQ(rung["condition"]["items"][0], (Json{{"type", "contact"}, {"tag", "Start"}, {"op", "XIC"}}));
    ASSERT_EQ(rung["outputs"][0], (Json{{"type", "coil"}, {"tag", "Motor"}, {"op", "OTE"}}));

    const std::string source = laddergen::generate_st(routine);
    EXPECT_NO_THROW(logic::parse_routine(source)) << source;
    logic::LogicEngine engine;
    const Json routines = Json::array({{{"routine_id", 1},
                                        {"name", "Conveyor"},
                                        {"is_main", true},
                                        {"enabled", true},
                                        {"source", source},
                                        {"var_bindings", laddergen::build_var_bindings(routine)}}});
    const std::vector<std::string> messages = engine.load(routines, Json::array());
    ASSERT_TRUE(messages.empty()) << messages.front() << "\n" << source;
    std::map<std::string, Json> tags{{"Start", true}, {"Motor", false}};
    const auto read = [&tags](const std::string& name) { return tags.count(name) ? tags[name] : Json(); };
    const auto write = [&tags](const std::string& name, const Json& value) { tags[name] = value; };
    engine.tick(read, write);
    EXPECT_TRUE(engine.last_scan_faults().empty());
    EXPECT_EQ(tags["Motor"], true);
    tags["Start"] = false;
    engine.tick(read, write);
    EXPECT_EQ(tags["Motor"], false);
}
