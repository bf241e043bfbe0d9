// Every entry that takes a new tag name refuses one that would show as another name, naming the
// character, and adds nothing; an ordinary name passes each. One case per entry of
// tag_name_entries(), so an entry added there without a case here fails. A stored name shows in the
// tag panel with those characters made visible.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QCompleter>
#include <QFormLayout>
#include <QKeyEvent>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTableWidget>

#include <filesystem>
#include <map>

#include "builder/ai/tools_dispatch.h"
#include "builder/ai/workspace.h"
#include "builder/ai/workspace_plant_fixture.h"
#include "builder/brief/core.h"
#include "core/device_tags.h"
#include "core/name_characters.h"
#include "hmi/connections/auto_assign_tags_dialog.h"
#include "hmi/connections/device_io_dialog_byte_table.h"
#include "hmi/connections/opcua_server_dialog.h"
#include "hmi/data_dialogs/alarm_list_dialog.h"
#include "hmi/data_dialogs/data_logger_dialog.h"
#include "hmi/data_dialogs/data_transfer_manager_dialog.h"
#include "hmi/data_dialogs/recipe_config_dialog.h"
#include "hmi/data_dialogs/report_manager_dialog.h"
#include "hmi/generators/auto_alarm_dialog.h"
#include "hmi/generators/auto_analog_scale_dialog.h"
#include "hmi/ladder/auto_output_dialog.h"
#include "hmi/ladder/ladder_element_dialogs.h"
#include "hmi/logic_ui/logic_routine_editor.h"
#include "hmi/logic_ui/st_code_editor.h"
#include "hmi/logic_ui/tag_field.h"
#include "hmi/main_window/main_window.h"
#include "hmi/canvas/canvas.h"
#include "hmi/canvas/dialog_manager.h"
#include "hmi/properties/properties_panel.h"
#include "hmi/twins/digital_twin.h"
#include "hmi/widgets/grid_view.h"
#include "hmi/panels/tag_browser_panel_test_support.h"
#include "hmi/run_mode/scripted_prompter.h"
#include "hmi/sequence/sequence_editors.h"
#include "hmi/sequence/sequence_step_editors.h"
#include "hmi/sql/sql_cell_access_dialog.h"
#include "hmi/tags/cross_reference_dialog.h"
#include "hmi/tags/tag_name_views.h"
#include "hmi/tags/tag_browser_dialog.h"
#include "hmi/tags/udt_services.h"
#include "hmi/tools/io_diagnosis_dialog.h"
#include "logic/exchange/l5x_import.h"
#include "session/project/project_document.h"
#include "session/sql/sql_cell_access.h"
#include "logic/exchange/routine_bundle.h"
#include "logic/exchange/tags_excel.h"
#include "support/settings_folder.h"
#include "support/temp_dir.h"

namespace velquor::test {
namespace {

// Just enough UDT service for the instance rename to reach its name check.
class RenameOnlyUdt : public UdtServices {
public:
    std::vector<std::string> type_names(const Json&) const override { return {}; }
    UdtExpansion expand(const std::string&, const Json&) const override { return {}; }
    std::pair<Json, std::vector<std::string>> build_instance_tags(const std::string&, const std::string&, const Json&,
                                                                  const std::string&, const std::string&,
                                                                  bool) const override {
        return {Json::array(), {}};
    }
    UdtManagerResult open_types_manager(Json&, Json&, QWidget*,
                                        const std::function<TagReferenceMap(const std::vector<std::string>&)>&) const override {
        return {};
    }
    std::set<std::string> types_using(const std::set<std::string>& n, const Json&) const override { return n; }
    std::vector<std::string> instances(const Json&, const std::string&) const override { return {}; }
    Json sync_instance(Json&, const std::string&, const std::string&, const Json&, bool) const override {
        return Json::object();
    }
    Json plan_member_renames(const Json&, const Json&, const Json&) const override { return Json::object(); }
    void apply_member_renames(Json&, const Json&) const override {}
    std::string instance_rename_root(const Json&, const std::string& instance) const override { return instance; }
    // Takes the typed name as it is and reports neither errors nor conflicts, so a refusal of a
    // bad name has to come from the panel's own check and not from this fake.
    Json plan_structure_rename(const Json& tags, const std::string& old_name, const std::string& typed,
                               bool) const override {
        Json plan{{"names", Json::object()}, {"instances", Json::object()}, {"addresses", Json::object()},
                  {"conflicts", Json::array()}, {"error", ""}};
        for (const Json& t : tags) {
            const std::string n = t.value("name", std::string());
            // rfind with position 0 matches only at the start of the name. Renaming "Pump" to
            // "Tank_1" maps "Pump.Run" to "Tank_1.Run".
            if (n.rfind(old_name + ".", 0) == 0) plan["names"][n] = typed + n.substr(old_name.size());
        }
        return plan;
    }
    void apply_structure_rename(Json& tags, const Json& plan) const override {
        // Only the tag name changes and udt_instance keeps the old one, which is enough for a test
        // that reads nothing but names.
        for (Json& t : tags)
            if (plan["names"].contains(t["name"].get<std::string>())) t["name"] = plan["names"][t["name"].get<std::string>()];
    }
};

// What an entry did with a name: the refusal it showed or returned, and the tag names it made.
struct Outcome {
    // All messages of the attempt joined together without a separator; empty when the entry said
    // nothing.
    std::string refusal;
    std::vector<std::string> names;
};

// An entry without a name is kept as an empty string, so the result always has as many elements as
// the tag list.
std::vector<std::string> names_in(const Json& tags) {
    std::vector<std::string> out;
    for (const Json& t : tags) out.push_back(t.value("name", std::string()));
    return out;
}

// run() puts a name through one entry and turns whatever that entry does into an Outcome, so one
// set of checks fits them all. The temporary folder serves a whole test, and its files are
// overwritten on each call.
struct TagNameEntries : ::testing::Test {
    TempDir dir;

    // Through the tag panel's dialogs: the refusal is the warning it showed.
    Outcome panel(const std::function<void(TagBrowserPanel&, TagPanelModalDriver&, Json&)>& act, Json tags) {
        // The panel works on the `tags` parameter, a copy private to this call, so one attempt
        // leaves nothing behind for the next. The names are read after `act` and show what was
        // really stored.
        TagBrowserPanel p;
        p.set_tags(tags);
        TagPanelModalDriver driver;
        act(p, driver, tags);
        Outcome o;
        for (const PanelMessage& m : driver.messages) o.refusal += to_std(m.text);
        o.names = names_in(tags);
        return o;
    }

    // Each case returns, and the switch has no default, so an entry without a case falls through
    // to the failure at the end.
    Outcome run(TagNameEntry entry, const std::string& name) {
        switch (entry) {
        case TagNameEntry::add_tag:
            return panel(
                [&](TagBrowserPanel& p, TagPanelModalDriver& d, Json&) {
                    d.on_dialog([&](QDialog& dlg) {
                        set_text(dlg, "e_name", to_qstring(name));
                        dlg.accept();
                    });
                    p._on_add_tag();
                },
                Json::array());
        // Starts from a stored tag "Old". A refused edit leaves that name in the outcome, which
        // the hostile-name check accepts.
        case TagNameEntry::edit_tag:
            return panel(
                [&](TagBrowserPanel& p, TagPanelModalDriver& d, Json&) {
                    d.on_dialog([&](QDialog& dlg) {
                        set_text(dlg, "e_name", to_qstring(name));
                        dlg.accept();
                    });
                    p._show_tag_dialog(p._find_tag("Old"));
                },
                Json::array({Json{{"name", "Old"}, {"data_type", "BOOL"}}}));
        case TagNameEntry::rename_instance: {
            // The panel needs a UDT service to plan the rename. It is withdrawn again below,
            // before the next entry runs.
            set_udt_services(std::make_shared<RenameOnlyUdt>());
            Outcome o = panel(
                [&](TagBrowserPanel& p, TagPanelModalDriver& d, Json&) {
                    d.on_dialog([&](QDialog& dlg) {
                        set_text(dlg, "e_new_name", to_qstring(name));
                        dlg.accept();
                    });
                    p._rename_udt_instance("Pump");
                },
                Json::array({Json{{"name", "Pump.Run"}, {"data_type", "BOOL"}, {"udt_type", "Motor"},
                                  {"udt_instance", "Pump"}}}));
            set_udt_services(nullptr);
            // Cuts the element off, so "Tank_1.Run" is compared as "Tank_1". After a refusal
            // "Pump.Run" becomes "Pump", which matches no tested name.
            for (std::string& n : o.names) n = n.substr(0, n.rfind(".Run"));  // the instance's new name
            return o;
        }
        case TagNameEntry::new_tag_prompt: {
            Json made = Json::array();
            TagPanelModalDriver d;
            d.on_dialog([&](QDialog& dlg) {
                dlg.findChild<QLineEdit*>("name")->setText(to_qstring(name));
                dlg.accept();
            });
            // The callback stands for the owner of the tag list: it records what it is given and
            // returns all of it as added.
            const auto entry_made = prompt_new_tag(nullptr, [&](const Json& entries) {
                for (const Json& e : entries) made.push_back(e);
                return entries;
            });
            Outcome o;
            for (const PanelMessage& m : d.messages) o.refusal += to_std(m.text);
            o.names = names_in(made);
            // The prompt must return a tag exactly when it handed one over. This is checked for
            // refused and accepted names alike.
            EXPECT_EQ(entry_made.has_value(), !made.empty());
            return o;
        }
        case TagNameEntry::panel_add_tags:
            return panel(
                [&](TagBrowserPanel& p, TagPanelModalDriver&, Json&) {
                    // No dialog is involved here; the list goes straight to the panel, and the
                    // driver only collects the warning.
                    p.add_tags(Json::array({Json{{"name", name}, {"data_type", "BOOL"}}}));
                },
                Json::array());
        case TagNameEntry::excel_import: {
            // The workbook is written with the name in it and read back, so the refusal is
            // expected from the import, as the reason stored with the skipped row.
            const auto path = dir / "tags.xlsx";
            logic::export_tags_to_excel(Json::array({Json{{"name", name}, {"data_type", "BOOL"}}}), path);
            const auto [tags, skipped] = logic::import_tags_from_excel(path);
            Outcome o;
            for (const auto& s : skipped) o.refusal += s.second;
            o.names = names_in(tags);
            return o;
        }
        case TagNameEntry::ai_builder: {
            ai_builder::Workspace ws(ai_builder_test::plant_project());
            const ai_builder::ToolResult r =
                ai_builder::run_tool(ws, "add_tags", Json{{"tags", Json::array({Json{{"name", name}}})}});
            Outcome o;
            // A tool error may hold a plain string or structured content; the latter is dumped to
            // text so that it can be searched the same way.
            if (r.is_error) o.refusal = r.content.is_string() ? r.content.get<std::string>() : r.content.dump();
            // Dotted names are left out. Any undotted tags the plant project already has stay in
            // the list, which does no harm, since the checks look for a given name and do not
            // count.
            for (const std::string& n : names_in(ws.p["tags"]))
                if (n.find('.') == std::string::npos) o.names.push_back(n);
            return o;
        }
        case TagNameEntry::brief_builder: {
            brief::TagList list;
            Outcome o;
            try {
                list.add(name, "BOOL", "", false, "", Json());
            } catch (const brief::BriefError& e) {
                o.refusal = e.what();
            }
            // Read after the catch, so a refused name that had still been put into the list would
            // be found.
            o.names = names_in(list.tags());
            return o;
        }
        case TagNameEntry::device_tags: {
            const Json module{{"device_id", 7}, {"name", "Scale"}, {"imported_tags", Json::array({Json{{"name", name}, {"data_type", "BOOL"}}})}};
            Outcome o;
            try {
                // If this throws, the assignment never happens and the names stay empty, which is
                // the right outcome for a refused list.
                o.names = names_in(apply_imported_tags_for_module(module, Json::array()).tags);
            } catch (const InvalidDeviceInputError& e) {
                o.refusal = e.what();
            }
            return o;
        }
        case TagNameEntry::l5x_routine: {
            std::string attr;  // the name as an XML attribute value
            // Replaces & and the double quote, which would otherwise break the attribute. A "<" is
            // not replaced, so the names tested here must not contain one.
            for (char c : name) attr += c == '&' ? std::string("&amp;") : c == '"' ? std::string("&quot;") : std::string(1, c);
            write_file(dir / "line.L5X",
                       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<RSLogix5000Content><Controller Name=\"Line\">\n"
                       "<Tags>\n<Tag Name=\"" + attr + "\" DataType=\"BOOL\"/>\n</Tags>\n<Programs>\n<Program Name=\"P\">\n"
                       "<Routines>\n<Routine Name=\"R\" Type=\"RLL\">\n<RLLContent>\n<Rung Number=\"0\" Type=\"N\">\n"
                       "<Text>\n<![CDATA[NOP();]]>\n</Text>\n</Rung>\n</RLLContent>\n</Routine>\n</Routines>\n"
                       "</Program>\n</Programs>\n</Controller>\n</RSLogix5000Content>\n");
            // "P/R" is the program and routine named in the XML above. Refusals are read from the
            // import's warnings, not from an exception.
            const l5ximport::RllImport r = l5ximport::import_rll_routine(dir / "line.L5X", "P/R");
            Outcome o;
            for (const std::string& w : r.warnings) o.refusal += w;
            o.names = names_in(r.tags);
            return o;
        }
        case TagNameEntry::routine_bundle: {
            const Json bundle{{"routine", {{"name", "R"}, {"source", "X := 1;"}}},
                              {"tags", Json::array({Json{{"name", name}, {"data_type", "BOOL"}}})}};
            Outcome o;
            try {
                // The project side is five empty arrays, so nothing already present can clash and
                // a refusal can come only from the bundle's own content.
                const auto plan = plan_import(bundle, Json::array(), Json::array(), Json::array(), Json::array(),
                                              Json::array());
                o.names = names_in(Json(plan.new_tags));
            } catch (const BundleError& e) {
                o.refusal = e.what();
            }
            return o;
        }
        case TagNameEntry::main_plc_import: {
            // As the connection dialog hands it in: the tag list read from the PLC's file.
            SettingsInFolder settings(dir / "settings");
            // Both folders are redirected before the window is created, because it may read them
            // as it starts. They are declared first and so also outlast it.
            ScopedEnv data_folder("LOCALAPPDATA", (dir / "appdata").c_str());
            MainWindow w;
            auto prompter = std::make_unique<ScriptedPrompter>();
            // The reference is taken before the pointer is moved into the window. The prompter
            // itself stays where it is on the heap, so `prompts` remains good while the window
            // holds it.
            ScriptedPrompter& prompts = *prompter;
            w._mode.prompter = std::move(prompter);
            // Queued before on_connect, which takes the connection from here in place of a dialog.
            // "Kept" is an ordinary name listed beside the tested one, to show what happens to the
            // rest of the list.
            prompts.requests.push_back(ConnectionRequest{
                "simulator", Json{{"imported_tags", Json::array({Json{{"name", "Kept"}, {"data_type", "BOOL"}},
                                                                  Json{{"name", name}, {"data_type", "BOOL"}}})}}});
            w._conn.on_connect();
            Outcome o;
            // The prompter logs its calls as text, and only those that start with "warning:" count
            // as a refusal.
            for (const std::string& c : prompts.calls)
                if (c.rfind("warning:", 0) == 0) o.refusal += c;
            o.names = names_in(w._project.tags);
            // Refused whole: the list's other names come in only with it.
            EXPECT_EQ(std::count(o.names.begin(), o.names.end(), "Kept"), o.refusal.empty() ? 1 : 0);
            // The accepted case leaves a simulator connection open, so it is closed before the
            // window goes away.
            w._conn.on_disconnect();
            return o;
        }
        case TagNameEntry::paste_tags: {
            // A stored tag of that name, copied and pasted: what the paste made is its copy's name,
            // read back as the name it copies.
            Outcome o = panel(
                [&](TagBrowserPanel& p, TagPanelModalDriver&, Json&) {
                    row_of(p, name)->setSelected(true);
                    p._on_copy_tags();
                    p._on_paste_tags();
                },
                Json::array({Json{{"name", name}, {"data_type", "BOOL"}, {"plc_address", "M0"}}}));
            std::vector<std::string> made;
            // Index 0 is the stored tag itself, so the pasted ones start at 1. "Tank_1_Copy" is
            // cut back to "Tank_1" to compare with the name that was copied.
            for (std::size_t i = 1; i < o.names.size(); ++i)
                made.push_back(o.names[i].substr(0, o.names[i].rfind("_Copy")));
            // None when the paste was refused, one when it was accepted.
            EXPECT_LE(made.size(), 1u);
            o.names = made;
            return o;
        }
        }
        // Reached only for an entry that has no case above. The test loops over
        // tag_name_entries(), so a newly listed entry shows up here by its title.
        ADD_FAILURE() << "no case for the entry " << tag_name_entry_title(entry);
        return {};
    }
};

}  // namespace

TEST_F(TagNameEntries, EveryEntryRefusesANameThatShowsAsAnotherNamingTheCharacter) {
    struct Hostile {
        // `named` is the text the refusal must contain. For a name with several hidden characters
        // it is the first of them, as with U+202E before U+202C in the first row.
        std::string name, named;
    };
    // The literals are split after some escapes because a \x escape takes every hex digit that
    // follows: in "\xae" "evil" the e would otherwise be read as part of the byte.
    const Hostile hostile[] = {
        {"\xe2\x80\xae" "evil" "\xe2\x80\xac" "name", "U+202E RIGHT-TO-LEFT OVERRIDE"},
        {"\xe2\x80\x8f\xe2\x80\x8e\xe2\x81\xa6x\xe2\x81\xa9", "U+200F RIGHT-TO-LEFT MARK"},
        {"Tank\xe2\x80\x8b" "1", "U+200B ZERO WIDTH SPACE"},
        {"Ta\x07nk", "U+0007 (a control character)"},
        {"Ta\xe2\x80\xa8nk", "U+2028 LINE SEPARATOR"},
        {"Ta\xc2\xad" "nk", "U+00AD SOFT HYPHEN"},
        // Drawn as nothing though neither control nor format character: "NvXY" once taken.
        {"Nv\xef\xb8\x8f" "XY", "U+FE0F VARIATION SELECTOR-16"},
        {"Cg\xcd\x8f" "XY", "U+034F COMBINING GRAPHEME JOINER"},
        {"Hf\xe3\x85\xa4" "XY", "U+3164 HANGUL FILLER"},
    };
    for (TagNameEntry entry : tag_name_entries()) {
        SCOPED_TRACE(tag_name_entry_title(entry));
        for (const Hostile& h : hostile) {
            const Outcome o = run(entry, h.name);
            EXPECT_NE(o.refusal.find(h.named), std::string::npos) << visible_name(h.name) << ": " << o.refusal;
            // The refusal must also quote the name with its hidden characters made visible, so the
            // message cannot be misread in turn.
            EXPECT_NE(o.refusal.find(visible_name(h.name)), std::string::npos) << o.refusal;
            // Searches inside each name and does not compare whole names, so the hostile text is
            // also found with something added before or after it.
            for (const std::string& n : o.names) EXPECT_EQ(n.find(h.name), std::string::npos) << visible_name(n);
        }
        const Outcome plain = run(entry, "Tank_1");
        // An entry may say something else about an ordinary name, so only a character code counts
        // as a wrong refusal here.
        EXPECT_EQ(plain.refusal.find("U+"), std::string::npos) << plain.refusal;
        EXPECT_NE(std::find(plain.names.begin(), plain.names.end(), "Tank_1"), plain.names.end());
    }
}

// A file that already holds such a name opens, and the panel shows what the name holds.
TEST_F(TagNameEntries, AStoredNameShowsItsHiddenCharactersInThePanel) {
    // The third tag belongs to a UDT instance whose own name holds isolates. Its top row is the
    // group, so the row shows the instance name and not the tag's.
    Json tags = Json::array({Json{{"name", "\xe2\x80\xae" "evil" "\xe2\x80\xac" "name"}, {"data_type", "BOOL"}},
                             Json{{"name", "Plain"}, {"data_type", "BOOL"}},
                             Json{{"name", "\xe2\x81\xa6" "G" "\xe2\x81\xa9" ".Run"}, {"data_type", "BOOL"},
                                  {"udt_type", "Motor"}, {"udt_instance", "\xe2\x81\xa6" "G" "\xe2\x81\xa9"}}});
    TagBrowserPanel p;
    p.set_tags(tags);
    std::vector<std::string> shown;
    for (int i = 0; i < 3; ++i) shown.push_back(to_std(top_row(p, i)->text(0)));
    // Sorted because the panel's row order is not what is tested. "Plain" comes first, since P
    // sorts before the backslash.
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown, (std::vector<std::string>{"Plain", "\\u202eevil\\u202cname", "\\u2066G\\u2069"}));
    // The stored name is kept as it is, and an edit that keeps it is no new name.
    TagPanelModalDriver d;
    d.on_dialog([](QDialog& dlg) {
        field<QLineEdit>(dlg, "e_desc")->setText("kept");
        dlg.accept();
    });
    // Only the description is changed. The name field shows the escaped form, and accepting it
    // must neither store that form nor be refused as a new name.
    p._show_tag_dialog(p._find_tag("\xe2\x80\xae" "evil" "\xe2\x80\xac" "name"));
    EXPECT_TRUE(d.messages.empty());
    EXPECT_EQ(tags[0]["description"], "kept");
    EXPECT_EQ(tags[0]["name"], "\xe2\x80\xae" "evil" "\xe2\x80\xac" "name");
}

// Edit Tag on a name shown escaped: what the user types changes only what was typed. A "2" after
// "Trail\\" (a name with one backslash) names "Trail\2"; after a shown override it names a new
// name that holds the override, which is refused as any new such name is, the tag left as it was.
TEST_F(TagNameEntries, AnEditOfAShownNameChangesOnlyWhatWasTyped) {
    // `renamed` is the stored name expected afterwards, so for the refused case it equals
    // `stored`. The second case holds the six characters of an escape as plain text, while the
    // third holds the real override.
    const struct {
        std::string stored, renamed;
        bool refused;
    } cases[] = {
        {"Trail\\", "Trail\\2", false},
        {"Pump\\u202e", "Pump\\u202e2", false},
        {"Rtl\xe2\x80\xae" "evil", "Rtl\xe2\x80\xae" "evil", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(visible_name(c.stored));
        Json tags = Json::array({Json{{"name", c.stored}, {"data_type", "BOOL"}, {"plc_address", "M0"}}});
        TagBrowserPanel p;
        p.set_tags(tags);
        TagPanelModalDriver d;
        d.on_dialog([](QDialog& dlg) {
            QLineEdit* name = field<QLineEdit>(dlg, "e_name");
            // Puts the cursor at the end and inserts there, as typing does. Setting the whole text
            // would replace the shown form and miss what is tested.
            name->end(false);
            name->insert(QStringLiteral("2"));
            dlg.accept();
        });
        p._show_tag_dialog(p._find_tag(c.stored));
        EXPECT_EQ(tags[0]["name"], c.renamed);
        EXPECT_EQ(!d.messages.empty(), c.refused);
        // The second condition keeps messages[0] from being read when the check above has already
        // failed on an empty list.
        if (c.refused && !d.messages.empty()) {
            EXPECT_NE(to_std(d.messages[0].text).find("U+202E"), std::string::npos) << to_std(d.messages[0].text);
        }
    }
}

// A name that holds the escape's text ("\u202e" typed in) does not show as the name that holds
// the character itself: the panel and Browse Tags show the two apart, and each, accepted as it
// shows, names its own stored tag.
TEST_F(TagNameEntries, ANameTypedAsAnEscapeShowsApartFromTheHiddenCharacter) {
    const std::string hidden = "Pump\xe2\x80\xae" "1gnp.exe";
    const std::string typed = "Pump\\u202e1gnp.exe";
    Json tags = Json::array({Json{{"name", hidden}, {"data_type", "BOOL"}}, Json{{"name", typed}, {"data_type", "BOOL"}}});
    TagBrowserPanel p;
    p.set_tags(tags);
    std::vector<std::string> in_panel = {to_std(top_row(p, 0)->text(0)), to_std(top_row(p, 1)->text(0))};
    std::sort(in_panel.begin(), in_panel.end());
    // The typed escape shows with its backslash doubled and the real character with a single one,
    // which is what keeps the two apart.
    EXPECT_EQ(in_panel, (std::vector<std::string>{"Pump\\\\u202e1gnp.exe", "Pump\\u202e1gnp.exe"}));

    TagBrowserDialog browse(tags);
    ASSERT_EQ(browse._list->count(), 2);
    EXPECT_NE(browse._list->item(0)->text(), browse._list->item(1)->text());
    for (const std::string& stored : {hidden, typed}) {
        // Items are picked by the stored name in their user data, not by their text. Every other
        // item is deselected, so exactly one name can be taken.
        for (int i = 0; i < browse._list->count(); ++i)
            browse._list->item(i)->setSelected(to_std(browse._list->item(i)->data(Qt::UserRole).toString()) == stored);
        browse._accept_selection();
        EXPECT_EQ(to_std(browse.selected()), stored);

        // A field left showing the name writes back the stored one, not the other tag.
        QLineEdit edit;
        show_stored_name(edit, stored);
        // Reading the field back gives the stored name, although its text is the shown form.
        EXPECT_EQ(name_shown_in(edit), stored);
        // A space typed after the shown name must not turn it into a new name.
        EXPECT_EQ(field_name(edit.text() + " ", stored), stored);
    }
    EXPECT_NE(shown_name(hidden), shown_name(typed));
}

// Every dialog that shows a stored tag name shows it as the panel does: no hidden character
// reaches the screen in any of its texts, the name shows escaped, and accepting it unchanged
// keeps the stored name.
TEST_F(TagNameEntries, EveryDialogThatShowsAStoredNameShowsItEscaped) {
    // Ending in a variation selector and a combining grapheme joiner, both drawn as nothing.
    const std::string evil = "\xe2\x80\xae" "evil" "\xe2\x80\xac" "name" "\xef\xb8\x8f" "\xcd\x8f";
    // `word` starts with a hidden character and `instance` is wrapped in two, so the cases cover
    // hidden characters at the start, in the middle and at the end of a name.
    const std::string word = "\xe2\x80\x8b" "Word";  // a zero-width space first
    const std::string instance = "\xe2\x81\xa6" "G" "\xe2\x81\xa9";
    // The tags are related so that one list serves every dialog: the first has its own name as its
    // address, the third is bit 3 of the second, and the fourth is an element of the UDT instance.
    const Json tags = Json::array({Json{{"name", evil}, {"data_type", "BOOL"}, {"plc_address", evil}},
                                   Json{{"name", word}, {"data_type", "INT"}},
                                   Json{{"name", word + "_b3"}, {"data_type", "BOOL"}, {"bit_of_tag", word}, {"bit_index", 3}},
                                   Json{{"name", instance + ".Run"}, {"data_type", "BOOL"}, {"udt_type", "Motor"},
                                        {"udt_instance", instance}}});
    // `open` returns the window it shows without waiting (nullptr: a modal dialog, which the
    // driver answers).
    struct Row {
        // `view` is what the completeness check counts, `dialog` is only a label for failures, and
        // `stored` is the name whose escaped form must appear among the dialog's texts.
        TagNameView view;
        std::string dialog, stored;
        std::function<QWidget*(TagBrowserPanel&)> open;
    };
    // The wrapped call returns only after the driver has answered the dialog, so there is no
    // window left to hand back and nullptr tells the loop so.
    const auto modal = [](std::function<void(TagBrowserPanel&)> f) {
        return [f = std::move(f)](TagBrowserPanel& p) -> QWidget* {
            f(p);
            return nullptr;
        };
    };
    const std::vector<Row> rows = {
        {TagNameView::edit_tag, "Edit Tag", evil, modal([&](TagBrowserPanel& p) { p._show_tag_dialog(p._find_tag(evil)); })},
        {TagNameView::edit_bit_tag, "Edit Tag of a bit", word, modal([&](TagBrowserPanel& p) { p._show_tag_dialog(p._find_tag(word + "_b3")); })},
        {TagNameView::edit_udt_member, "Edit Tag of a UDT member", instance,
         modal([&](TagBrowserPanel& p) { p._show_tag_dialog(p._find_tag(instance + ".Run")); })},
        {TagNameView::bit_split, "Add Tag's bit split", word, modal([&](TagBrowserPanel& p) { p._on_add_tag(); })},
        {TagNameView::rename_instance, "Rename UDT Instance", instance, modal([&](TagBrowserPanel& p) { p._rename_udt_instance(instance); })},
        {TagNameView::browse_tags, "Browse Tags", evil, modal([&](TagBrowserPanel& p) { TagBrowserDialog(tags, &p).exec(); })},
        {TagNameView::browse_tags_tip, "Browse Tags, a bit's tip", word, modal([&](TagBrowserPanel& p) {
             // Only the bit tag is listed, and its word is absent from the list. Item texts and
             // tooltips are both read by the loop.
             TagBrowserDialog(Json::array({tags[2]}), &p).exec();
         })},
        {TagNameView::io_diagnosis, "IO Diagnosis, its tag list and watch list", evil,
         [&](TagBrowserPanel& p) -> QWidget* {
             return new IODiagnosisDialog(tags, Json::object(), Json::array({evil}), &p);
         }},
        {TagNameView::cross_reference, "Cross Reference", evil,
         [&](TagBrowserPanel& p) -> QWidget* {
             // As the studio opens it from the panel: its own results window.
             QWidget* shown = nullptr;
             // The finder reports no uses, so the name under test can come only from the window's
             // own texts.
             p.set_cross_reference_finder([](const std::string&) { return Json::array(); }, nullptr);
             // Replaces the viewer so that the window it makes can be returned to the loop. The
             // lambda holds a reference to the local `shown`, so it must be removed again before
             // this function returns.
             set_cross_reference_viewer([&](const std::string& tag, const Json& found, const CrossReferenceJump& jump,
                                            QWidget* parent) { shown = show_cross_reference(tag, found, jump, parent); });
             p._open_cross_reference(evil);
             set_cross_reference_viewer(nullptr);
             return shown;
         }},
    };
    // The editors of the tables below, left unchanged but for a space typed after the shown name,
    // still hold the stored name.
    const auto touched = [](QTableWidget* table, int col) {
        // Setting the text raises the table's change signal, as finishing an edit would, so the
        // dialog writes the cell back to its data.
        QTableWidgetItem* cell = table->item(0, col);
        cell->setText(cell->text() + " ");
    };
    // These lists are declared outside the rows because the dialogs edit them in place and the
    // checks read them afterwards. They outlast the dialogs, which the loop at the end deletes.
    Json transfers = Json::array({Json{{"transfer_id", 1}, {"name", "T"}, {"tag_a", evil}, {"tag_b", "B"}, {"trigger_tag", ""}}});
    Json reports = Json::array({Json{{"report_id", 1}, {"name", "R"}, {"name_tag", evil}, {"trigger_tag", ""}}});
    Json popups = Json::array({Json{{"dialog_id", 1}, {"name", "D"}, {"width", 400}, {"height", 300},
                                    {"auto_open_tag", evil}, {"auto_open_value", "1"}}});
    const auto alarms = std::make_shared<Json>(Json::array({Json{{"tag", evil}, {"condition", "= 1"}, {"message", "m"}}}));
    std::string property_written;
    const std::vector<Row> more = {
        {TagNameView::property_tag_field, "Properties, a Tag field", evil,
         [&](TagBrowserPanel&) -> QWidget* {
             auto* host = new QWidget;  // the panel's section, which holds its rows
             auto* panel = new PropertiesPanel(host);
             auto* form = new QFormLayout(host);
             QLineEdit* e = panel->_tag_row(form, QStringLiteral("Tag:"), to_qstring(evil),
                                            [&](const QString& t) { property_written = to_std(t); }, panel->_browse());
             // Finishing without a change makes the field write its value. The callback must
             // receive the stored name and not the escaped text on screen.
             emit e->editingFinished();
             EXPECT_EQ(property_written, evil) << "an unchanged Tag field wrote another name";
             return host;
         }},
        {TagNameView::routine_tag_field, "Routine editor, a tag field", evil,
         [&](TagBrowserPanel&) -> QWidget* {
             auto* field = new TagField([&] { return tags; }, {}, to_qstring(evil));
             EXPECT_EQ(to_std(field->value()), evil);
             return field;
         }},
        {TagNameView::st_completion, "ST editor, its completion list", evil,
         [&](TagBrowserPanel&) -> QWidget* {
             auto* editor = new StCompletingEditor(QString(), [&] { return QStringList{to_qstring(evil)}; });
             // Letters follow each other in Qt's key codes as they do in ASCII, so Key_E plus 'v'
             // - 'e' (17) is Key_V. Typing "ev" must find the name although it begins with U+202E.
             for (const char c : std::string("ev")) {
                 QKeyEvent key(QEvent::KeyPress, Qt::Key_E + (c - 'e'), Qt::NoModifier, QString(QChar::fromLatin1(c)));
                 QCoreApplication::sendEvent(editor, &key);
             }
             // What the list offers is put in as the stored name.
             EXPECT_EQ(to_std(editor->completer()->currentCompletion()), evil);
             return editor;
         }},
        {TagNameView::alarm_list, "Alarm List", evil,
         [&](TagBrowserPanel&) -> QWidget* {
             auto* dlg = new AlarmListDialog(alarms, [&] { return tags; });
             touched(dlg->_table, _COL_TAG);
             // The cell was written back with a trailing space after the shown form, and the alarm
             // must still hold the stored name.
             EXPECT_EQ((*alarms)[0]["tag"], evil);
             return dlg;
         }},
        {TagNameView::data_transfers, "Data Transfers", evil,
         [&](TagBrowserPanel&) -> QWidget* {
             auto* dlg = new DataTransferManagerDialog(transfers, [&] { return tags; });
             touched(dlg->_table, DataTransferManagerDialog::_COL_TAG_A);
             EXPECT_EQ(transfers[0]["tag_a"], evil);
             return dlg;
         }},
        {TagNameView::reports, "Reports", evil,
         [&](TagBrowserPanel&) -> QWidget* {
             auto* dlg = new ReportManagerDialog(reports, [&] { return tags; });
             touched(dlg->_table, ReportManagerDialog::_COL_NAME_TAG);
             EXPECT_EQ(reports[0]["name_tag"], evil);
             return dlg;
         }},
        {TagNameView::dialog_auto_open, "Dialogs, the Auto-open Tag cell", evil,
         [&](TagBrowserPanel&) -> QWidget* {
             auto* dlg = new DialogManagerDialog(popups, [&] { return tags; });
             touched(dlg->_table, DialogManagerDialog::_COL_AUTO_TAG);
             EXPECT_EQ(popups[0]["auto_open_tag"], evil);
             // The added space led to no new name, so the dialog must not count as changed either.
             EXPECT_FALSE(dlg->changed);
             // The tag browser opens on the stored tag, and taking it keeps that name.
             std::string preselected;
             // Takes the place of showing the browser: it notes which tag was selected on opening,
             // accepts that selection and returns the result. Any other dialog is answered with 0,
             // which is a rejection.
             dlg->prompts.run_modal = [&preselected](QDialog* shown) {
                 auto* browser = dynamic_cast<TagBrowserDialog*>(shown);
                 if (!browser) return 0;
                 const auto selected = browser->_list->selectedItems();
                 if (!selected.isEmpty()) preselected = to_std(selected.front()->data(Qt::UserRole).toString());
                 browser->_accept_selection();
                 return browser->result();
             };
             dlg->_on_cell_double_clicked(0, DialogManagerDialog::_COL_AUTO_TAG);
             // The replacement holds a reference to the local `preselected`, while the dialog
             // lives on until the loop deletes it, so the standard prompts are put back first.
             dlg->prompts = LogicPrompts::standard();
             EXPECT_EQ(preselected, evil);
             EXPECT_EQ(popups[0]["auto_open_tag"], evil);
             return dlg;
         }},
    };
    Json logging = default_data_logging();
    // The trigger holds one name and the tag list the other, so the field and the table are tested
    // with different names.
    logging["log_trigger_tag"] = evil;
    logging["tags"] = Json::array({word});
    Json recipe{{"save_trigger_tag", evil}, {"tags", Json::array({word})}};
    const std::vector<Row> dialogs = {
        {TagNameView::data_logging, "Data Logging", evil,
         [&](TagBrowserPanel&) -> QWidget* {
             auto* dlg = new DataLoggerConfigDialog(logging, [&] { return tags; });
             // A logged tag shows as the trigger does.
             bool word_shown = false;
             // Searches the first column of every table for the escaped name, so the check does
             // not depend on which table lists the logged tags.
             for (const auto* table : dlg->findChildren<QTableWidget*>())
                 for (int r = 0; r < table->rowCount(); ++r)
                     if (const QTableWidgetItem* cell = table->item(r, 0))
                         word_shown = word_shown || to_std(cell->text()) == visible_name(word);
             EXPECT_TRUE(word_shown);
             // The trigger field is found by what it shows. A space is added to it, and the stored
             // trigger must stay as it was.
             for (QLineEdit* e : dlg->findChildren<QLineEdit*>())
                 if (to_std(e->text()) == visible_name(evil)) e->setText(e->text() + " ");
             EXPECT_EQ(logging["log_trigger_tag"], evil);
             return dlg;
         }},
        {TagNameView::recipe_config, "Recipe", evil,
         [&](TagBrowserPanel&) -> QWidget* {
             auto* dlg = new RecipeConfigDialog(recipe, [&] { return tags; });
             bool word_shown = false;
             for (const auto* table : dlg->findChildren<QTableWidget*>())
                 for (int r = 0; r < table->rowCount(); ++r)
                     if (const QTableWidgetItem* cell = table->item(r, 0))
                         word_shown = word_shown || to_std(cell->text()) == visible_name(word);
             EXPECT_TRUE(word_shown);
             // As in the logging dialog, the field is found by its shown text, and the added space
             // must not reach the recipe.
             for (QLineEdit* e : dlg->findChildren<QLineEdit*>())
                 if (to_std(e->text()) == visible_name(evil)) e->setText(e->text() + " ");
             EXPECT_EQ(recipe["save_trigger_tag"], evil);
             return dlg;
         }},
    };
    // The source declares In1 and the binding maps it to the tag, so the editor has a variable to
    // show the name against.
    Json routines = Json::array({Json{{"routine_id", 1}, {"name", "R"}, {"source", "VAR_INPUT In1 : BOOL; END_VAR\nIn1 := In1;"},
                                      {"var_bindings", Json{{"In1", evil}}}}});
    const Row bindings{TagNameView::routine_bindings, "Routine editor, its bindings", evil,
                       [&](TagBrowserPanel&) -> QWidget* {
                           RoutineEditorHooks hooks;
                           hooks.tag_source = [&] { return tags; };
                           auto* dlg = new LogicRoutineEditorDialog(routine_by_id(routines, Json(1)), Json::array(),
                                                                    std::move(hooks));
                           const auto bound = dlg->current_var_bindings();
                           // The count comes first because at() would throw on a missing binding;
                           // an empty string makes the check fail with a readable message.
                           EXPECT_EQ(bound.count("In1") ? bound.at("In1") : std::string(), evil);
                           return dlg;
                       }};
    // A field or cell edited away from the shown name and back to it names the stored name again.
    const auto retyped = [](auto& shown) {
        const QString text = shown.text();
        // The first change really makes another name. The second must therefore find the stored
        // name from its shown form, and a field that only noticed "nothing changed" would not
        // pass.
        shown.setText(text + "x");
        shown.setText(text);
    };
    Json terms = Json::array({Json{{"tag1", evil}, {"opr", "="}, {"tag2", word}, {"raw_st", ""}}});
    Json step{{"time_tag", evil}, {"timeout_tag", word}};
    const std::vector<Row> editors = {
        {TagNameView::sequence_terms, "Sequence term table", evil,
         [&](TagBrowserPanel&) -> QWidget* {
             // The return type is spelled out so that the lambda returns `tags` itself; without it
             // the lambda would return a copy.
             auto* table = new TermRowTable(terms, QStringLiteral("condition"), [&]() -> const Json& { return tags; });
             retyped(*table->table()->item(0, table->col_tag1()));
             retyped(*table->table()->item(0, table->col_tag2()));
             EXPECT_EQ(terms[0]["tag1"], evil);
             EXPECT_EQ(terms[0]["tag2"], word);
             return table;
         }},
        {TagNameView::sequence_step_fields, "Sequence step, its Time and TimeOut tags", evil,
         [&](TagBrowserPanel&) -> QWidget* {
             auto* row = new TimeTimeoutRow([&]() -> const Json& { return tags; });
             // The row gets a pointer to `step` and writes into it, so `step` is declared outside
             // the lambda and outlives the row.
             row->set_step(&step);
             retyped(*row->_e_time_tag);
             retyped(*row->_e_timeout_tag);
             EXPECT_EQ(step["time_tag"], evil);
             EXPECT_EQ(step["timeout_tag"], word);
             return row;
         }},
    };
    Json cells = Json::array({sql_cell_access::new_entry(1, "Cell")});
    // The entry's own tag and its column mapping hold different names, so a mix-up between the two
    // would show in the checks.
    cells[0]["value_tag"] = evil;
    cells[0]["mappings"] = Json::array({sql_cell_access::new_mapping("Qty", word)});
    const Json no_connections = Json::object();
    const Json alarm_sources = Json::array({Json{
        {"name", "A"}, {"target_tag", evil}, {"start_id", 501},
        {"alarms", Json::array({Json{{"id", 501}, {"message", "m"},
                                     {"conditions", Json::array({Json{{"type", "BOOL Tag"}, {"value", word}, {"onoff", "ON"}}})}}})}}});
    const Json scaling{{"name", "S"}, {"inputs", Json::array({Json{{"raw_tag", evil}, {"raw_min", 0}, {"raw_max", 10},
                                                                   {"scaled_tag", word}}})}};
    const std::vector<Row> generators = {
        {TagNameView::sql_cell_access, "SQL Cell Access, its tag fields and column mapping", evil,
         [&](TagBrowserPanel&) -> QWidget* {
             auto* dlg = new sql::SqlCellAccessDialog(cells, no_connections, [&] { return tags; });
             retyped(*dlg->_tag_edits.at("value_tag"));
             // Column 1 of the mapping table holds the tag; "Qty" is the other half of the pair.
             retyped(*dlg->_map_table->item(0, 1));
             EXPECT_EQ(cells[0]["value_tag"], evil);
             EXPECT_EQ(cells[0]["mappings"][0]["tag"], word);
             return dlg;
         }},
        {TagNameView::auto_alarms, "Auto Alarms, its target and condition tags", evil,
         [&](TagBrowserPanel&) -> QWidget* {
             auto* dlg = new AutoAlarmDialog([&] { return tags; }, {}, alarm_sources);
             retyped(*dlg->_target_field->edit);
             retyped(*dlg->_cond_table->item(0, 2));
             // The checks read _routines, so the fields on screen are stored there first.
             dlg->_store_current_routine();
             EXPECT_EQ(dlg->_routines[0]["target_tag"], evil);
             EXPECT_EQ(dlg->_routines[0]["alarms"][0]["conditions"][0]["value"], word);
             return dlg;
         }},
        {TagNameView::analog_scaling, "Auto Analog Scaling, its raw and scaled tags", evil,
         [&](TagBrowserPanel&) -> QWidget* {
             auto* dlg = new AutoAnalogScaleDialog([&] { return tags; }, {}, scaling);
             // A message during _generate would mean that the input was refused, so it is reported
             // as a failure with its text and no box is opened.
             dlg->prompts.message = [](QWidget*, QMessageBox::Icon, const QString&, const QString& text) {
                 ADD_FAILURE() << to_std(text);
             };
             // The scaled tag sits in a line edit placed in the cell, so it is reached as a cell
             // widget and not as a table item. The raw tag is left untouched, and both must come
             // out as stored.
             retyped(*qobject_cast<QLineEdit*>(dlg->_table->cellWidget(0, AutoAnalogScaleDialog::COL_SCALED_TAG)));
             dlg->_generate();
             EXPECT_EQ(dlg->result["inputs"][0]["raw_tag"], evil);
             EXPECT_EQ(dlg->result["inputs"][0]["scaled_tag"], word);
             return dlg;
         }},
    };
    // The dialogs write into these elements when accepted. Each one puts a name in a different
    // field, and the contact has both a tag and an instance.
    Json contact{{"type", "contact"}, {"tag", evil}, {"op", "OSR"}, {"instance", word}};
    Json fb_bit{{"type", "fb_bit"}, {"instance", evil}, {"field", "Q"}};
    Json timer{{"type", "timer"}, {"instance", evil}, {"fb_type", "TON"}, {"preset", 1000}};
    Json no_lists = Json::array();
    const std::vector<Row> ladder = {
        {TagNameView::ladder_elements, "Ladder element dialogs, their tag and instance fields", evil,
         [&](TagBrowserPanel&) -> QWidget* {
             auto* host = new QWidget;  // the dialogs side by side, each read as the host is
             auto* c = new ladder::ContactEditDialog(contact, [&] { return tags; }, {}, host);
             retyped(*c->_instance);
             // Accepting writes the fields back: the retyped instance and the untouched tag must
             // both be the stored names.
             c->accept();
             EXPECT_EQ(contact["tag"], evil);
             EXPECT_EQ(contact["instance"], word);
             auto* f = new ladder::FbBitEditDialog(fb_bit, {evil, word}, host);
             f->accept();
             EXPECT_EQ(fb_bit["instance"], evil);
             auto* t = new ladder::TimerEditDialog(timer, host);
             t->accept();
             EXPECT_EQ(timer["instance"], evil);
             return host;
         }},
        {TagNameView::auto_output_rows, "Auto Output, its output rows, interlocks and system tags", evil,
         [&](TagBrowserPanel&) -> QWidget* {
             AutoOutputRequest request;
             request.tag_source = [&] { return tags; };
             // All four lists are passed by pointer to the same empty array, which therefore has
             // to outlive the dialog.
             request.logic_udt_defs = &no_lists;
             request.sequences = &no_lists;
             request.logic_routines = &no_lists;
             request.ladder_routines = &no_lists;
             request.prompts.message = [](QWidget*, QMessageBox::Icon, const QString&, const QString& text) {
                 ADD_FAILURE() << to_std(text);
             };
             auto* dlg = new AutoOutputLadderDialog(request);
             // One entry per output row, each a list of extras. An extra is an array whose third
             // element is the contact, which is why the result is read at ["extras"][0][2].
             std::vector<Json> extras{Json::array({Json::array({"common", "AND", Json{{"type", "contact"}, {"op", "XIC"}, {"tag", word}}})})};
             // The manual command is the stored name behind a "MAN_CMD." prefix, so its cell shows
             // an escaped name that is not the whole text. Retyping it must bring back prefix and
             // name.
             dlg->_fill_output_rows({{evil, "MAN_CMD." + evil}}, &extras);
             retyped(*dlg->_table->item(0, 0));
             retyped(*dlg->_table->item(0, 1));
             retyped(*dlg->_extra_table->item(0, 3));
             dlg->_name_edit->setText(QStringLiteral("Outputs"));
             dlg->_generate();
             const Json& row = dlg->result["auto_output_source"]["rows"][0];
             EXPECT_EQ(row["output"], evil);
             EXPECT_EQ(row["man_cmd"], "MAN_CMD." + evil);
             EXPECT_EQ(row["extras"][0][2]["tag"], word);
             return dlg;
         }},
    };
    // The device the Auto-Assign case lists, which its dialog edits in place while it exists.
    Json assign_device{{"device_id", "dev_0000abcd"}, {"name", "Skid"}, {"protocol", "modbus_tcp"},
                       {"process_bytes", Json::array({Json{{"name", "Speed"}, {"offset", 0}, {"length", 1}, {"data_type", "INT"},
                                                           {"direction", "Read"}, {"mapped_tag", evil}}})},
                       {"config_bytes", Json::array()}};
    const std::vector<Row> connections = {
        {TagNameView::auto_assign_tags, "Auto-Assign Tags, its Mapped Tag cells and completion list", evil,
         [&](TagBrowserPanel&) -> QWidget* {
             auto* dlg = new AutoAssignTagsDialog(assign_device, {evil, word});
             // The row's mapped tag is the stored name from the start, before any editor has
             // touched the cell.
             EXPECT_EQ(dlg->_row_mapped_tag(0), evil);
             QTableWidget* t = dlg->_table;
             const QModelIndex index = t->model()->index(0, AutoAssignTagsDialog::MAPPED_TAG);
             QAbstractItemDelegate* delegate = t->itemDelegateForIndex(index);
             // The cell's editor (left open, so that its list is read below) keeps the name while
             // it shows it unchanged, and takes a name picked from its list as that tag's.
             auto* edit = qobject_cast<QLineEdit*>(delegate->createEditor(t->viewport(), {}, index));
             // The cast gives nullptr when the delegate makes another kind of editor. The dialog
             // is still returned, so the loop can delete it.
             if (!edit) {
                 ADD_FAILURE() << "no line editor";
                 return dlg;
             }
             delegate->setEditorData(edit, index);
             // Loads the cell into the editor and writes it straight back. The cell must then
             // still name the stored tag.
             delegate->setModelData(edit, t->model(), index);
             EXPECT_EQ(dlg->_row_mapped_tag(0), evil);
             // The list finds the tag from "Word" although the stored name starts with a
             // zero-width space, and the text it offers must lead back to that stored name.
             edit->completer()->setCompletionPrefix(QStringLiteral("Word"));
             edit->setText(edit->completer()->currentCompletion());
             delegate->setModelData(edit, t->model(), index);
             EXPECT_EQ(dlg->_row_mapped_tag(0), word);
             // And the shown form of the name that shows as another is that name again.
             edit->setText(shown_name(evil));
             delegate->setModelData(edit, t->model(), index);
             EXPECT_EQ(dlg->_row_mapped_tag(0), evil);
             // Loads the cell into the open editor once more, so that what the loop reads from it
             // is what the cell would show.
             delegate->setEditorData(edit, index);
             return dlg;
         }},
        {TagNameView::data_exchange_bytes, "Data Exchange, its byte table", evil,
         [&](TagBrowserPanel&) -> QWidget* {
             auto* host = new QWidget;  // the table is read as one of its window's children
             auto* table = new ByteTable(host);
             table->load_fields(Json::array({Json{{"name", evil}, {"offset", 0}, {"length", 1}, {"data_type", "INT"},
                                                  {"direction", "Read"}, {"mapped_tag", word}}}));
             // Only the name cell is retyped. The mapped tag is checked as well, to show that
             // rewriting one cell leaves the other alone.
             retyped(*table->item(0, ByteTable::NAME));
             const Json fields = table->to_fields();
             EXPECT_EQ(fields[0]["name"], evil);
             EXPECT_EQ(fields[0]["mapped_tag"], word);
             return host;
         }},
        {TagNameView::opcua_server_tags, "OPC UA Server, its tag list", evil,
         [&](TagBrowserPanel&) -> QWidget* {
             auto* dlg = new OpcUaServerDialog(Json{{"enabled", true}, {"port", 4840}, {"tags", Json::array({evil})}},
                                               [&] { return tags; }, {});
             // The configuration built from what is shown must list the stored name, not its
             // escaped form.
             EXPECT_EQ(dlg->shown_config()["tags"], Json::array({evil}));
             return dlg;
         }},
    };
    // The properties panel on a canvas of its own, showing `w` selected; the canvases outlive the
    // panels, which the loop below deletes.
    std::vector<std::unique_ptr<Canvas>> canvases;
    const auto panel_showing = [&](HMIWidget* w) {
        // The vector holds pointers, so when it grows the canvases themselves do not move and the
        // panels already made keep pointing at theirs.
        auto& canvas = canvases.emplace_back(std::make_unique<Canvas>());
        canvas->resize(1200, 800);
        auto* panel = new PropertiesPanel;
        panel->set_tag_source([&] { return tags; });
        panel->set_canvas(canvas.get());
        // Connected before the selection is made below, since the panel learns of the widget
        // through this signal.
        QObject::connect(canvas.get(), &Canvas::widget_selected, panel, &PropertiesPanel::set_widget);
        w->resize(300, 200);
        canvas->add_widget(w, QPoint(100, 100));
        canvas->_set_selection({w});
        // Deferred deletions are sent by hand because processEvents alone does not carry them out
        // here. Several rounds allow for events that post further ones, so the panel has settled
        // before its fields are searched.
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents();
        }
        return panel;
    };
    // Every field of the panel that shows `stored`, its editing finished as it stands.
    const auto finish_fields_showing = [](QWidget* panel, const std::string& stored) {
        // The count lets the callers require at least one field; without it, a panel that shows
        // the name nowhere would pass with nothing tested.
        int n = 0;
        for (QLineEdit* e : panel->findChildren<QLineEdit*>())
            if (to_std(e->text()) == visible_name(stored)) {
                emit e->editingFinished();
                ++n;
            }
        return n;
    };
    const std::vector<Row> properties = {
        {TagNameView::property_grid_cell, "Properties, a grid cell's Tag and colour tags", evil,
         [&](TagBrowserPanel&) -> QWidget* {
             auto* grid = new GridView;
             grid->cell(0, 0).tag_name = evil;
             grid->cell(0, 0).bg_color_tag = word;
             PropertiesPanel* panel = panel_showing(grid);
             EXPECT_GE(finish_fields_showing(panel, evil), 1);
             EXPECT_GE(finish_fields_showing(panel, word), 1);
             // Finishing the fields writes each back to the cell. The two names differ, so a field
             // that wrote to the wrong property would be noticed.
             EXPECT_EQ(grid->cell(0, 0).tag_name, evil);
             EXPECT_EQ(grid->cell(0, 0).bg_color_tag, word);
             return panel;
         }},
        {TagNameView::property_twin, "Properties, a twin's tag rows", evil,
         [&](TagBrowserPanel&) -> QWidget* {
             auto* twin = new DigitalTwinWidget;
             // field() gives access to the stored value, so the names are set before the panel is
             // built around the twin.
             twin->field("pressure_tag") = evil;
             twin->field("tau_out_tag") = word;
             PropertiesPanel* panel = panel_showing(twin);
             EXPECT_GE(finish_fields_showing(panel, evil), 1);
             EXPECT_GE(finish_fields_showing(panel, word), 1);
             EXPECT_EQ(twin->field("pressure_tag"), evil);
             EXPECT_EQ(twin->field("tau_out_tag"), word);
             return panel;
         }},
    };
    std::vector<Row> all = rows;
    all.push_back(bindings);
    all.insert(all.end(), properties.begin(), properties.end());
    all.insert(all.end(), connections.begin(), connections.end());
    all.insert(all.end(), ladder.begin(), ladder.end());
    all.insert(all.end(), generators.begin(), generators.end());
    all.insert(all.end(), editors.begin(), editors.end());
    all.insert(all.end(), more.begin(), more.end());
    all.insert(all.end(), dialogs.begin(), dialogs.end());
    // One case for each view that shows a stored name: a view added without one fails here.
    for (const TagNameView view : TAG_NAME_VIEWS)
        EXPECT_EQ(std::count_if(all.begin(), all.end(), [view](const Row& r) { return r.view == view; }), 1)
            << "no case, or more than one, for the view numbered " << static_cast<int>(view);
    // Several rows open dialogs of a UDT instance, and those need a service for the rename plan.
    set_udt_services(std::make_shared<RenameOnlyUdt>());
    for (const Row& row : all) {
        SCOPED_TRACE(row.dialog);
        // A fresh copy for each row: the panel may change it freely, and comparing it with `tags`
        // afterwards shows whether a name was altered.
        Json live = tags;
        TagBrowserPanel p;
        p.set_tags(live);
        TagPanelModalDriver d;
        std::vector<std::string> texts;
        // Collects every text the window carries, from fields, labels, buttons, combo entries,
        // lists with their tooltips, completion lists, table cells and the title. A view that
        // shows names in another kind of widget has to be added here, or its texts go unchecked.
        const auto read_texts = [&](QWidget& dlg) {
            for (const auto* e : dlg.findChildren<QLineEdit*>()) texts.push_back(to_std(e->text()));
            // A label's and a tip's line breaks are their own layout, not the name's.
            for (const auto* l : dlg.findChildren<QLabel*>())
                for (const QString& line : l->text().split(QLatin1Char('\n'))) texts.push_back(to_std(line));
            for (const auto* b : dlg.findChildren<QAbstractButton*>()) texts.push_back(to_std(b->text()));
            for (const auto* c : dlg.findChildren<QComboBox*>())
                for (int i = 0; i < c->count(); ++i) texts.push_back(to_std(c->itemText(i)));
            for (const auto* list : dlg.findChildren<QListWidget*>())
                for (int i = 0; i < list->count(); ++i) {
                    texts.push_back(to_std(list->item(i)->text()));
                    for (const QString& line : list->item(i)->toolTip().split(QLatin1Char('\n'))) texts.push_back(to_std(line));
                }
            // Completion entries are read from the model, so they count even while no popup is
            // open.
            for (const auto* completer : dlg.findChildren<QCompleter*>())
                if (const QAbstractItemModel* model = completer->model())
                    for (int r = 0; r < model->rowCount(); ++r) texts.push_back(to_std(model->index(r, 0).data().toString()));
            for (const auto* table : dlg.findChildren<QTableWidget*>())
                for (int r = 0; r < table->rowCount(); ++r)
                    for (int c = 0; c < table->columnCount(); ++c)
                        if (const QTableWidgetItem* cell = table->item(r, c)) texts.push_back(to_std(cell->text()));
            texts.push_back(to_std(dlg.windowTitle()));
        };
        // Reads the dialog while it is open and then accepts it without a change, which is what
        // the comparison of names below relies on.
        d.on_dialog([&](QDialog& dlg) {
            read_texts(dlg);
            dlg.accept();
        });
        // A modal dialog has already been read and accepted by the handler when open returns
        // nullptr. A returned window is read here and deleted at once, while the data its row
        // refers to still exists.
        if (QWidget* window = row.open(p)) {
            read_texts(*window);
            delete window;
        }
        ASSERT_FALSE(texts.empty()) << "no dialog came up";
        bool escaped = false;
        for (const std::string& t : texts) {
            // Applies to every text, not only to those that hold the name under test, so a tooltip
            // or title that shows another tag raw fails too.
            EXPECT_FALSE(hidden_character_in(t)) << visible_name(t);
            // Byte by byte, apart from the class under test.
            EXPECT_EQ(t.find("\xef\xb8\x8f"), std::string::npos) << visible_name(t);
            EXPECT_EQ(t.find("\xcd\x8f"), std::string::npos) << visible_name(t);
            escaped = escaped || t.find(visible_name(row.stored)) != std::string::npos;
        }
        // Without this, a dialog that dropped the name or merely removed its hidden characters
        // would pass the checks above.
        EXPECT_TRUE(escaped) << "the dialog does not show " << visible_name(row.stored);
        // The streamed text is evaluated only when the check fails, so front() is not called on an
        // empty list.
        EXPECT_TRUE(d.messages.empty()) << to_std(d.messages.front().text);
        EXPECT_EQ(names_in(live), names_in(tags)) << "a name was changed by an unchanged dialog";
        if (row.dialog == "Edit Tag") {
            // The first tag's address holds the same characters as its name, and accepting the
            // dialog must keep those as well.
            EXPECT_EQ(live[0]["plc_address"], evil);
        }
    }
    set_udt_services(nullptr);
}


// Every message box that quotes a stored tag name quotes it as the panel shows it: a line
// separator would split the name across two lines, an override would reverse the rest of the box.
TEST_F(TagNameEntries, EveryMessageThatQuotesAStoredNameShowsItEscaped) {
    // Three kinds of trouble in a message: an override that reverses what follows, a line
    // separator that splits the name, and a tab that looks like plain spacing.
    const std::string evil = "live\xe2\x80\xae" "eman";
    const std::string split = "Ls\xe2\x80\xa8Sep";
    const std::string tab = "An\tScaled";
    // `stored` is the name that must appear escaped in the box; it need not be the referenced one.
    // In the third row the word is selected together with its bit, and only the bit is in use.
    struct Row {
        std::string box, stored;
        std::vector<std::string> selected;
        std::vector<std::string> referenced;  // names the reference finder reports as used
    };
    const std::vector<Row> rows = {
        {"Delete Tag, still referenced", evil, {evil}, {evil}},
        {"Delete Tag, a referenced line break", split, {split}, {split}},
        {"Delete Tag, a bit still referenced keeps its word", split + "_b1", {split, split + "_b1"}, {split + "_b1"}},
        {"Delete Tag, asked to confirm", tab, {tab}, {}},
        {"Delete Tags, asked to confirm", evil, {evil, tab}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.box);
        Json tags = Json::array({Json{{"name", evil}, {"data_type", "BOOL"}}, Json{{"name", split}, {"data_type", "INT"}},
                                 Json{{"name", split + "_b1"}, {"data_type", "BOOL"}, {"bit_of_tag", split}, {"bit_index", 1}},
                                 Json{{"name", tab}, {"data_type", "REAL"}}});
        TagBrowserPanel p;
        p.set_tags(tags);
        // Answers only for names it is asked about, as a real finder would, so a row with an empty
        // `referenced` list goes straight to the plain confirmation.
        p.set_reference_finder([&row](const std::vector<std::string>& names) {
            TagReferenceMap out;
            for (const std::string& n : names)
                if (std::find(row.referenced.begin(), row.referenced.end(), n) != row.referenced.end())
                    out[n] = {"screen Main"};
            return out;
        });
        for (const std::string& n : row.selected) row_of(p, n)->setSelected(true);
        TagPanelModalDriver d;
        // Answering No means that no box may lead to a deletion, whichever way the row goes.
        d.answer_yes = false;
        p._on_delete_tag();
        ASSERT_FALSE(d.messages.empty()) << "no box came up";
        bool escaped = false;
        // The box's own line breaks are its layout, not the name's.
        for (const PanelMessage& m : d.messages)
            for (const QString& line : m.text.split(QLatin1Char('\n'))) {
                // Lines are split at "\n" only, so a raw U+2028 would stay inside its line and be
                // caught by the next check.
                const std::string text = to_std(line);
                EXPECT_FALSE(hidden_character_in(text)) << visible_name(text);
                // One line with the escaped name is enough, since the other lines of a box may be
                // plain text or speak of other tags.
                escaped = escaped || text.find(visible_name(row.stored)) != std::string::npos;
            }
        EXPECT_TRUE(escaped) << "no box shows " << visible_name(row.stored);
        // Each row starts with the same four tags, and all four must still be there.
        EXPECT_EQ(names_in(tags).size(), 4u) << "a tag was deleted";
    }
}

}  // namespace velquor::test
