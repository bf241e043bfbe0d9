// The panel's UDT features over a small in-test UDT service: type entries and preview in the tag
// dialog, instance creation, the types manager follow-up (renames, sync, report) and the
// instance rename.
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>

#include "hmi/panels/tag_browser_panel_test_support.h"
#include "hmi/tags/udt_services.h"

namespace velquor::test {
namespace {

// Definitions here are {"name", "members": [[path, type], ...], "skipped": [...], "error": text,
// "uses": [type, ...]}: enough structure to drive the panel without the ST parser.
class FakeUdt : public UdtServices {
public:
    // When this is empty, open_types_manager returns a default result and leaves defs and tags
    // untouched. A test that sets it gets both by reference, so its edits reach the fixture's own
    // data.
    std::function<UdtManagerResult(Json& defs, Json& tags)> manager;
    // sync_instance throws for an instance named here before it records or adds anything, so a
    // failed instance appears neither in `synced` nor in the tags.
    std::set<std::string> failing_instances;
    // plan_member_renames returns this as it stands, whatever its arguments. Keep the "names" and
    // "addresses" keys in any replacement: apply_member_renames looks both up without checking
    // that they exist.
    Json member_plan = Json{{"names", Json::object()}, {"addresses", Json::object()}, {"conflicts", Json::array()}};
    // Instances whose sync succeeded, in call order. It is mutable because sync_instance is const
    // in the interface.
    mutable std::vector<std::string> synced;

    // The first definition with the name wins. The pointer goes into `defs`, so it must not be
    // kept once the array changes.
    static const Json* find(const Json& defs, const std::string& type) {
        for (const Json& d : defs)
            if (d.value("name", std::string()) == type) return &d;
        return nullptr;
    }
    // The set sorts the names and drops duplicates, so Motor, Big, Timers, Loop, Pump comes back
    // as Big, Loop, Motor, Pump, Timers. The combo indexes checked in TypeEntriesAndPreview depend
    // on that order.
    std::vector<std::string> type_names(const Json& defs) const override {
        std::set<std::string> names;
        for (const Json& d : defs) names.insert(d.value("name", std::string()));
        return {names.begin(), names.end()};
    }
    // Throws for an unknown type and for a definition that has an "error" text. A definition with
    // neither members nor skipped entries gives an empty expansion, not an error.
    UdtExpansion expand(const std::string& type, const Json& defs) const override {
        const Json* d = find(defs, type);
        if (!d) throw UdtValueError("Unknown data type \"" + type + "\"");
        if (d->contains("error")) throw UdtValueError((*d)["error"].get<std::string>());
        UdtExpansion e;
        for (const Json& m : d->value("members", Json::array())) e.members.emplace_back(m[0], m[1]);
        for (const Json& s : d->value("skipped", Json::array())) e.skipped.push_back(s);
        return e;
    }
    std::pair<Json, std::vector<std::string>> build_instance_tags(const std::string& inst, const std::string& type,
                                                                  const Json& defs, const std::string& base_address,
                                                                  const std::string& description,
                                                                  bool retentive) const override {
        // Expanding first lets an unknown or broken type throw out of here before any tag has been
        // built.
        const UdtExpansion e = expand(type, defs);
        // Without an address the instance name becomes the base: "M2" gives "M2.Speed". With base
        // "DB5[1]", instance "Motor1[1]" gets the address "DB5[1].Speed" while its tag is still
        // named "Motor1[1].Speed".
        const std::string base = base_address.empty() ? inst : base_address;
        Json out = Json::array();
        for (const auto& [path, dt] : e.members)
            out.push_back(Json{{"name", inst + "." + path}, {"data_type", dt}, {"description", description},
                               {"plc_address", base + "." + path}, {"array_dim", 1}, {"initial_value", ""},
                               {"retentive", retentive}, {"udt_type", type}, {"udt_instance", inst},
                               {"udt_base_address", base}});
        // A type made up only of skipped elements, such as Timers, gives an empty array together
        // with its skipped list. That is a normal return, so the caller has to notice that there
        // is nothing to add.
        return {out, e.skipped};
    }
    UdtManagerResult open_types_manager(Json& defs, Json& tags, QWidget*,
                                        const std::function<TagReferenceMap(const std::vector<std::string>&)>&) const override {
        return manager ? manager(defs, tags) : UdtManagerResult{};
    }
    // The result starts with the given names and gains each type that lists one of them under
    // "uses": {"Motor"} gives {"Motor", "Pump"}. The check is against `names`, not the growing
    // result, so a type that uses Pump alone would not be found from Motor.
    std::set<std::string> types_using(const std::set<std::string>& names, const Json& defs) const override {
        std::set<std::string> out = names;
        for (const Json& d : defs)
            for (const Json& u : d.value("uses", Json::array()))
                if (names.count(u.get<std::string>())) out.insert(d["name"].get<std::string>());
        return out;
    }
    // Instances come back in the order in which their first tag appears, each once however many
    // element tags it has. The sync question lists P0, P1, P2 and so on in this order.
    std::vector<std::string> instances(const Json& tags, const std::string& type) const override {
        std::vector<std::string> out;
        for (const Json& t : tags)
            if (t.value("udt_type", std::string()) == type) {
                const std::string i = t.value("udt_instance", std::string());
                if (std::find(out.begin(), out.end(), i) == out.end()) out.push_back(i);
            }
        return out;
    }
    Json sync_instance(Json& tags, const std::string& inst, const std::string& type, const Json&, bool) const override {
        if (failing_instances.count(inst)) throw UdtValueError("Unknown data type \"Gone\"");
        synced.push_back(inst);
        // Each successful sync adds one real tag, while the ".Old" name returned below is only
        // reported and nothing is removed here. Six synced instances therefore count as 6 added
        // and 6 removed in the panel's report.
        tags.push_back(Json{{"name", inst + ".New"}, {"udt_instance", inst}, {"udt_type", type}});
        return Json{{"added", {inst + ".New"}}, {"retyped", Json::array()}, {"orphaned", {inst + ".Old"}}};
    }
    Json plan_member_renames(const Json&, const Json&, const Json&) const override { return member_plan; }
    // Both maps are keyed by the old tag name, copied before the tag is changed. Each tag is
    // visited once, so a tag that receives a name which is also a key is not renamed a second
    // time.
    void apply_member_renames(Json& tags, const Json& plan) const override {
        for (Json& t : tags) {
            const std::string n = t.value("name", std::string());
            if (plan["addresses"].contains(n)) t["plc_address"] = plan["addresses"][n];
            if (plan["names"].contains(n)) t["name"] = plan["names"][n];
        }
    }
    // Returns the array's name only when at least two different instances share it: with Pump[0]
    // and Pump[1] present, "Pump[1]" gives "Pump". A lone "Pump[0]", or a name without a final
    // index such as "Pump10", is returned unchanged.
    std::string instance_rename_root(const Json& tags, const std::string& inst) const override {
        static const QRegularExpression re(QStringLiteral("^(.+)\\[(\\d+)\\]$"));
        const auto m = re.match(to_qstring(inst));
        if (!m.hasMatch()) return inst;
        // A set, because an instance has one tag per element: two tags of Pump[0] must not pass
        // for two instances.
        std::set<std::string> same;
        for (const Json& t : tags) {
            const auto n = re.match(to_qstring(t.value("udt_instance", std::string())));
            if (n.hasMatch() && n.captured(1) == m.captured(1)) same.insert(t["udt_instance"]);
        }
        return same.size() >= 2 ? to_std(m.captured(1)) : inst;
    }
    Json plan_structure_rename(const Json& tags, const std::string& old_name, const std::string& typed,
                               bool update_addresses) const override {
        Json plan{{"names", Json::object()}, {"instances", Json::object()}, {"addresses", Json::object()},
                  {"conflicts", Json::array()}, {"error", ""}};
        // Trimming comes before both checks, so a name of spaces counts as empty and " Feed " is
        // planned as "Feed".
        const std::string new_name = to_std(to_qstring(typed).trimmed());
        // The comma expression stores the error and then returns the whole plan, whose maps are
        // still empty. A successful plan keeps "error" as the empty string.
        if (new_name.empty()) return plan["error"] = "Enter a new name.", plan;
        if (new_name == old_name) return plan["error"] = "The new name is the same as the current one.", plan;
        // Replaces the leading old name and keeps the rest: from Pump to Feed, "Pump[1].Speed"
        // becomes "Feed[1].Speed". It cuts by length alone, so `x` must already be known to begin
        // with old_name, which the conditions below check first.
        auto swap = [&](const std::string& x) { return new_name + x.substr(old_name.size()); };
        for (const Json& t : tags) {
            const std::string n = t.value("name", std::string());
            // A plain prefix test would be too wide: renaming Pump must leave Pump10.Speed alone,
            // as the array test below expects.
            if (!is_structure_member(n, old_name)) continue;
            plan["names"][n] = swap(n);
            const std::string i = t.value("udt_instance", std::string());
            if (i == old_name || is_structure_member(i, old_name)) plan["instances"][i] = swap(i);
            const std::string a = t.value("plc_address", std::string());
            // The entry is keyed by tag name, not by address. An address outside the old
            // structure, such as "HR:1" for Motor1.Speed, gets no entry and stays as it is.
            if (update_addresses && (a == old_name || is_structure_member(a, old_name))) plan["addresses"][n] = swap(a);
        }
        // A second pass, because a clash can be judged only once every new name is known. Tags
        // that are themselves being renamed are passed over, since their present names become
        // free.
        for (const Json& t : tags) {
            const std::string n = t.value("name", std::string());
            if (plan["names"].contains(n)) continue;
            for (auto it = plan["names"].begin(); it != plan["names"].end(); ++it)
                if (*it == n) plan["conflicts"].push_back(n);
        }
        return plan;
    }
    void apply_structure_rename(Json& tags, const Json& plan) const override {
        for (Json& t : tags) {
            const std::string n = t.value("name", std::string());
            if (!plan["names"].contains(n)) continue;
            if (plan["addresses"].contains(n)) {
                t["plc_address"] = plan["addresses"][n];
                const std::string i = t.value("udt_instance", std::string());
                // This must run before udt_instance is replaced below, because it compares the
                // base address with the old instance name. For Pump[1] both are "Pump[1]", so the
                // base becomes "Feed[1]"; a base given separately, such as "DB5[1]", differs from
                // the instance name and is kept.
                if (t.value("udt_base_address", std::string()) == i && plan["instances"].contains(i))
                    t["udt_base_address"] = plan["instances"][i];
            }
            t["name"] = plan["names"][n];
            const std::string i = t.value("udt_instance", std::string());
            if (plan["instances"].contains(i)) t["udt_instance"] = plan["instances"][i];
        }
    }
};

// The panel works on the `tags` and `defs` held here, so tests read results straight from them,
// and a test that replaces `tags` calls p.reload() afterwards. They are declared before the panel
// and therefore outlive it.
struct UdtFixture : ::testing::Test {
    Json tags = Json::array();
    // Each definition drives one case. Big has seven members, one more than the preview lists;
    // Timers has only skipped elements, five where the preview shows four; Loop fails to expand;
    // Pump contains Motor, so an edit of Motor reaches it.
    Json defs = Json::parse(R"J([
      {"name":"Motor","members":[["Speed","REAL"],["Run","BOOL"]]},
      {"name":"Big","members":[["A","INT"],["B","INT"],["C","INT"],["D","INT"],["E","INT"],["F","INT"],["G","INT"]]},
      {"name":"Timers","members":[],"skipped":["T1 (TON)","T2 (TON)","T3 (TON)","T4 (TON)","T5 (TON)"]},
      {"name":"Loop","error":"Loop -> Inner -> Loop contains itself"},
      {"name":"Pump","members":[["Flow","REAL"]],"uses":["Motor"]}
    ])J");
    std::shared_ptr<FakeUdt> fake = std::make_shared<FakeUdt>();
    TagBrowserPanel p;
    TagPanelModalDriver driver;
    void SetUp() override {
        set_udt_services(fake);
        p.set_tags(tags);
        // Returns the array itself, so types added or erased by a manager callback are seen the
        // next time the panel asks.
        p.set_udt_source([this]() -> Json& { return defs; });
    }
    // The service is set through a free function and not on the panel, so the fake is withdrawn
    // here and does not stay installed after the test.
    void TearDown() override { set_udt_services(nullptr); }
    // The handler is queued before the dialog opens, because _on_add_tag returns only after the
    // driver has answered it. Every dialog is accepted, so a test that wants no tag leaves the
    // name empty.
    void add(std::function<void(QDialog&)> fill) {
        driver.on_dialog([fill](QDialog& d) {
            fill(d);
            d.accept();
        });
        p._on_add_tag();
    }
    static void choose_udt(QDialog& d, const QString& type) {
        // Looks the entry up by its data, "udt:Motor", since the visible text carries a "  (UDT)"
        // suffix. An unknown type makes findData return -1, which clears the combo's selection.
        auto* cb = field<QComboBox>(d, "cb_type");
        cb->setCurrentIndex(cb->findData(QStringLiteral("udt:") + type));
    }
};

TEST_F(UdtFixture, TypeEntriesAndPreview) {
    add([](QDialog& d) {
        auto* cb = field<QComboBox>(d, "cb_type");
        // The fixture's five types follow ten other entries and so take indexes 10 to 14, sorted:
        // Big, Loop, Motor, Pump, Timers.
        ASSERT_EQ(cb->count(), 9 + 1 + 5);
        EXPECT_EQ(cb->itemText(10), "Big  (UDT)");
        EXPECT_EQ(cb->itemText(14), "Timers  (UDT)");
        EXPECT_TRUE(field<QPushButton>(d, "btn_udt_types")->isEnabled());
        auto* preview = field<QLabel>(d, "lbl_udt_preview");
        EXPECT_TRUE(preview->isHidden());
        choose_udt(d, "Big");
        field<QSpinBox>(d, "s_dim")->setValue(2);
        EXPECT_FALSE(preview->isHidden());
        EXPECT_FALSE(field<QLineEdit>(d, "e_init")->isEnabled());
        // Seven members times two instances make 14 tags. Only the first instance is spelled out,
        // six elements of it, so "+1 more" counts its seventh element and not the eight tags left
        // over.
        EXPECT_EQ(preview->text(),
                  "Creates 14 tag(s): <Name>[0].A (INT), <Name>[0].B (INT), <Name>[0].C (INT), <Name>[0].D (INT), "
                  "<Name>[0].E (INT), <Name>[0].F (INT), … +1 more\nPLC Address, if set, is the base: each element "
                  "uses \"<address>.<element>\" (symbolic PLCs).");
        set_text(d, "e_name", "Pump");
        field<QSpinBox>(d, "s_dim")->setValue(3);
        choose_udt(d, "Motor");
        // Two members times three instances make 6. Both members fit in the list, so it ends
        // without a "more" note, and the typed name takes the place of <Name>.
        EXPECT_TRUE(preview->text().startsWith("Creates 6 tag(s): Pump[0].Speed (REAL), Pump[0].Run (BOOL)\n"));
        choose_udt(d, "Timers");
        // T5 is the fifth skipped element and is left off, because the list stops after four.
        EXPECT_TRUE(preview->text().startsWith(
            "Creates 0 tag(s): \nNot created (not a tag type): T1 (TON), T2 (TON), T3 (TON), T4 (TON)\n"));
        choose_udt(d, "Loop");
        EXPECT_EQ(preview->text(), "⚠ Loop -> Inner -> Loop contains itself");
        // Going back to the plain entry must undo what choosing a type did: the preview hides and
        // the initial value can be edited again.
        choose_type(d, "UDT");
        EXPECT_TRUE(preview->isHidden());
        EXPECT_TRUE(field<QLineEdit>(d, "e_init")->isEnabled());
        // The helper accepts the dialog after this, and the empty name keeps that from adding a
        // tag.
        set_text(d, "e_name", "");
    });
    EXPECT_TRUE(tags.empty());
}

TEST_F(UdtFixture, AddsInstancesAndInstanceArrays) {
    add([](QDialog& d) {
        set_text(d, "e_name", "Motor1");
        set_text(d, "e_addr", "DB5");
        choose_udt(d, "Motor");
        field<QSpinBox>(d, "s_dim")->setValue(2);
        set_text(d, "e_desc", "Line");
        // The field is disabled once a UDT is chosen, but text can still be set from code. The
        // created tags must have an empty initial value all the same.
        set_text(d, "e_init", "ignored");
    });
    // Tags are made instance by instance, with the elements in the order of the definition.
    ASSERT_EQ(names_of(tags), (std::vector<std::string>{"Motor1[0].Speed", "Motor1[0].Run", "Motor1[1].Speed",
                                                        "Motor1[1].Run"}));
    // The array index goes onto the base before the element: "DB5" becomes "DB5[1]", then
    // "DB5[1].Speed".
    EXPECT_EQ(tags[2]["plc_address"], "DB5[1].Speed");
    EXPECT_EQ(tags[2]["udt_base_address"], "DB5[1]");
    EXPECT_EQ(tags[0]["initial_value"], "");
    EXPECT_EQ(tags[0]["description"], "Line");
    EXPECT_EQ(top_count(p), 2);  // one group row per instance

    add([](QDialog& d) {
        set_text(d, "e_name", "M2");
        set_text(d, "e_addr", "DB9");
        field<QCheckBox>(d, "cb_internal")->setChecked(true);
        choose_udt(d, "Motor");
    });
    EXPECT_EQ(tags[4]["plc_address"], "M2.Speed");  // internal: the instance name is the base
    EXPECT_EQ(tags[4]["internal"], true);

    // Three refusals follow, and the messages are checked in the same order: a type with no usable
    // element, a type that fails to expand, and an instance whose element names already exist.
    add([](QDialog& d) {
        set_text(d, "e_name", "T");
        choose_udt(d, "Timers");
    });
    add([](QDialog& d) {
        set_text(d, "e_name", "L");
        choose_udt(d, "Loop");
    });
    add([](QDialog& d) {
        // One plain instance, but its elements would be Motor1[1].Speed and Motor1[1].Run, which
        // the array added first already holds.
        set_text(d, "e_name", "Motor1[1]");
        choose_udt(d, "Motor");
    });
    ASSERT_EQ(driver.messages.size(), 3u);
    EXPECT_EQ(driver.messages[0].title, "UDT Type");
    EXPECT_EQ(driver.messages[0].text, "\"Timers\" has no elements that can become tags.");
    EXPECT_EQ(driver.messages[1].text, "Loop -> Inner -> Loop contains itself");
    EXPECT_EQ(driver.messages[2].text, "These tag names already exist: Motor1[1].Speed, Motor1[1].Run");
    // Four tags from the array and two from M2; the three refused dialogs added none.
    EXPECT_EQ(tags.size(), 6u);
}

TEST_F(UdtFixture, ClosingTheManagerUnchangedReportsNothing) {
    std::vector<std::pair<Json, Json>> hook_calls;
    // The hook runs even when the manager reports no renames, and it then receives two empty
    // objects.
    p.set_udt_rename_hook([&](const Json& a, const Json& b) {
        hook_calls.emplace_back(a, b);
        return std::vector<std::string>{};
    });
    QSignalSpy spy(&p, &TagBrowserPanel::tags_changed);
    EXPECT_FALSE(p._open_udt_types());
    ASSERT_EQ(hook_calls.size(), 1u);
    EXPECT_EQ(hook_calls[0].first, Json::object());
    EXPECT_EQ(hook_calls[0].second, Json::object());
    EXPECT_TRUE(driver.messages.empty());
    EXPECT_EQ(spy.count(), 0);
}

TEST_F(UdtFixture, ManagerEditsAreSyncedIntoInstancesWithAReport) {
    // The instances use a type that `defs` lacks until the manager reports its rename to Pump.
    // Seven of them exceed the five names the question lists, and P6 is set to fail.
    for (int i = 0; i < 7; ++i)
        tags.push_back(Json{{"name", "P" + std::to_string(i) + ".Flow"}, {"udt_instance", "P" + std::to_string(i)},
                            {"udt_type", "OldPump"}});
    p.reload();
    fake->failing_instances = {"P6"};
    fake->manager = [](Json& d, Json&) {
        d.push_back(Json{{"name", "Extra"}});
        UdtManagerResult r;
        r.renamed = Json{{"OldPump", "Pump"}};
        // No instance has the type Motor itself. The edit reaches the instances through Pump,
        // which contains it, so the question names Pump and mentions Motor in brackets.
        r.edited = {"Motor"};
        return r;
    };
    QSignalSpy spy(&p, &TagBrowserPanel::tags_changed);
    EXPECT_TRUE(p._open_udt_types());
    // The rename reaches the tags before the sync looks for instances; under the old name no
    // instance of Pump would have been found.
    EXPECT_EQ(tags[0]["udt_type"], "Pump");
    ASSERT_EQ(driver.messages.size(), 2u);
    EXPECT_EQ(driver.messages[0].title, "Update Tag Instances");
    EXPECT_EQ(driver.messages[0].text,
              "\"Pump\" (it contains Motor) changed and is used by 7 tag instance(s) (P0, P1, P2, P3, P4, P5…).\n\n"
              "Add tags for new elements, update changed data types and delete tags for removed elements?");
    EXPECT_EQ(driver.messages[1].title, "Tag Instances Updated");
    const QString report = driver.messages[1].text;
    // P6's failure comes first and does not stop the others: the remaining six each add one tag
    // and report one removed.
    EXPECT_TRUE(report.startsWith("P6: Unknown data type \"Gone\"\nPump: 6 tag(s) added, 0 retyped, 6 removed.\n"
                                  "  Removed (any widget, log or recipe still referencing one will show blank/0):\n"
                                  "    P0.Old\n"));
    EXPECT_EQ(fake->synced.size(), 6u);
    EXPECT_GE(spy.count(), 1);

    // No answers Yes: nothing is synced and nothing reported for that type.
    driver.answer_yes = false;
    // Cleared so that the single message counted below is the question itself, with no report
    // after it.
    driver.messages.clear();
    fake->synced.clear();
    fake->manager = [](Json&, Json&) {
        UdtManagerResult r;
        r.edited = {"Pump"};
        return r;
    };
    EXPECT_FALSE(p._open_udt_types());
    ASSERT_EQ(driver.messages.size(), 1u);
    EXPECT_TRUE(fake->synced.empty());
}

TEST_F(UdtFixture, MemberRenamesSkipConflictsAndCascadeOnce) {
    tags = Json::parse(R"([{"name":"M1.Spd","udt_instance":"M1","udt_type":"Motor","plc_address":"M1.Spd"},
        {"name":"M1.Run","udt_instance":"M1","udt_type":"Motor"},{"name":"M1.Go"}])");
    p.reload();
    // M1.Run is planned to become M1.Go, a name another tag already has. The fake's apply step
    // ignores "conflicts", so the panel has to drop that rename, and its address, before applying
    // the plan.
    fake->member_plan = Json::parse(R"({"names":{"M1.Spd":"M1.Speed","M1.Run":"M1.Go"},
        "addresses":{"M1.Spd":"M1.Speed","M1.Run":"M1.Go"},"conflicts":["M1.Go"]})");
    std::vector<TagRenamePairs> batches;
    p.set_rename_cascade(nullptr, [&](const TagRenamePairs& r) { batches.push_back(r); });
    // The arguments do not shape the result here, since the fake answers with the plan set above.
    const auto report = p.apply_udt_tag_renames(Json::object(), Json{{"Motor", {{"Spd", "Speed"}, {"Run", "Go"}}}});
    ASSERT_EQ(report.size(), 2u);
    EXPECT_EQ(report[0], "Not renamed -- a tag with the new name already exists:\n    M1.Go");
    // One rename and one address are counted, not two, because the address planned for M1.Run
    // falls away with its name.
    EXPECT_EQ(report[1], "1 element tag(s) renamed, with every reference to them (1 PLC address(es) updated):\n"
                         "    M1.Spd → M1.Speed");
    EXPECT_EQ(names_of(tags), (std::vector<std::string>{"M1.Speed", "M1.Run", "M1.Go"}));
    // The applied renames arrive as one batch, and the refused pair is not in it.
    EXPECT_EQ(batches, (std::vector<TagRenamePairs>{{{"M1.Spd", "M1.Speed"}}}));
}

TEST_F(UdtFixture, RenamingAnInstanceArrayRenamesTheWholeArray) {
    tags = Json::parse(R"([
      {"name":"Pump[0].Speed","plc_address":"Pump[0].Speed","udt_type":"Motor","udt_instance":"Pump[0]",
       "udt_base_address":"Pump[0]"},
      {"name":"Pump[1].Speed","plc_address":"Pump[1].Speed","udt_type":"Motor","udt_instance":"Pump[1]",
       "udt_base_address":"Pump[1]"},
      {"name":"Pump10.Speed","udt_instance":"Pump10"}])");
    p.reload();
    // The top rows are Pump[0], Pump[1] and Pump10. Row 1 is opened here so that its state can be
    // checked after the rename.
    top_row(p, 1)->setExpanded(true);
    std::vector<std::pair<std::string, std::string>> singles;
    // With no batch callback set, the panel reports the renames one at a time through this one.
    p.set_rename_cascade([&](const std::string& a, const std::string& b) { singles.emplace_back(a, b); }, nullptr);
    QString label;
    driver.on_dialog([&](QDialog& d) {
        EXPECT_EQ(d.windowTitle(), "Rename UDT Instance");
        label = d.findChild<QLabel*>()->text();
        auto* cb = field<QCheckBox>(d, "cb_addresses");
        EXPECT_FALSE(cb->isHidden());
        EXPECT_TRUE(cb->isChecked());
        // The double click was on Pump[1], yet the field offers "Pump", because two instances
        // share that array name.
        EXPECT_EQ(field<QLineEdit>(d, "e_new_name")->text(), "Pump");
        set_text(d, "e_new_name", " Feed ");
        d.accept();
    });
    QSignalSpy spy(&p, &TagBrowserPanel::tags_changed);
    p._on_tag_double_clicked(top_row(p, 1), 0);
    EXPECT_EQ(label, "\"Pump\" -- Motor, array of 2 instances, 2 element tag(s). All of them, and every reference to "
                     "them, are renamed.");
    EXPECT_EQ(names_of(tags), (std::vector<std::string>{"Feed[0].Speed", "Feed[1].Speed", "Pump10.Speed"}));
    EXPECT_EQ(tags[1]["plc_address"], "Feed[1].Speed");
    EXPECT_EQ(tags[1]["udt_instance"], "Feed[1]");
    EXPECT_EQ(tags[1]["udt_base_address"], "Feed[1]");
    // Element tags come first and the instances after them, so references to a whole instance are
    // carried over too.
    EXPECT_EQ(singles, (std::vector<std::pair<std::string, std::string>>{{"Pump[0].Speed", "Feed[0].Speed"},
                                                                        {"Pump[1].Speed", "Feed[1].Speed"},
                                                                        {"Pump[0]", "Feed[0]"},
                                                                        {"Pump[1]", "Feed[1]"}}));
    // Two tags changed, but the rename as a whole signals once.
    EXPECT_EQ(spy.count(), 1);
    EXPECT_TRUE(top_row(p, 1)->isExpanded());  // the expanded group keeps its state under the new name
    EXPECT_EQ(top_row(p, 1)->text(0), "Feed[1]");
}

TEST_F(UdtFixture, InstanceRenameRefusals) {
    tags = Json::parse(R"([{"name":"Motor1.Speed","plc_address":"HR:1","udt_instance":"Motor1","udt_type":"Motor"},
        {"name":"Motor2.Speed"}])");
    p.reload();
    // One attempt for each refusal: no name, the current name, and a name whose element
    // Motor2.Speed already exists.
    for (const char* typed : {"", "Motor1", "Motor2"}) {
        driver.on_dialog([typed](QDialog& d) {
            EXPECT_TRUE(field<QCheckBox>(d, "cb_addresses")->isHidden());  // no address under the instance
            set_text(d, "e_new_name", typed);
            d.accept();
        });
        p._rename_udt_instance("Motor1");
    }
    ASSERT_EQ(driver.messages.size(), 3u);
    EXPECT_EQ(driver.messages[0].text, "Enter a new name.");
    EXPECT_EQ(driver.messages[1].text, "The new name is the same as the current one.");
    EXPECT_EQ(driver.messages[2].text, "These names already exist, so the instance can't be renamed:\n\nMotor2.Speed");
    EXPECT_EQ(tags[0]["name"], "Motor1.Speed");
    // Cancel changes nothing; an instance without tags gives no dialog at all.
    driver.on_dialog([](QDialog& d) {
        set_text(d, "e_new_name", "X");
        d.reject();
    });
    p._rename_udt_instance("Motor1");
    p._rename_udt_instance("Nothing");
    // Three refused attempts and the cancelled one. The call for "Nothing" opened no dialog.
    EXPECT_EQ(driver.dialog_titles.size(), 4u);
    EXPECT_EQ(tags[0]["name"], "Motor1.Speed");
}

TEST_F(UdtFixture, RenameInstanceButtonClosesTheEditAndStartsTheRename) {
    tags = Json::parse(R"([{"name":"M1.Speed","udt_instance":"M1","udt_type":"Motor","description":"old"}])");
    p.reload();
    driver.on_dialog([](QDialog& d) {
        set_text(d, "e_desc", "dropped");
        // The handler neither accepts nor rejects; the button has to close the edit dialog itself.
        // The second handler then answers the rename, and the description typed above is lost.
        field<QPushButton>(d, "btn_rename_instance")->click();
    });
    driver.on_dialog([](QDialog& d) {
        set_text(d, "e_new_name", "M9");
        d.accept();
    });
    p._on_tag_double_clicked(p._item_for("M1.Speed"), 0);
    EXPECT_EQ(driver.dialog_titles, (std::vector<QString>{"Edit Tag", "Rename UDT Instance"}));
    EXPECT_EQ(tags[0]["name"], "M9.Speed");
    EXPECT_EQ(tags[0]["description"], "old");
}

TEST_F(UdtFixture, TypesButtonSelectsTheOneNewType) {
    int opened = 0;
    // Each call returns a result that names no change, so a new or missing type can be noticed
    // only from `defs`.
    fake->manager = [&](Json& d, Json&) {
        ++opened;
        if (opened == 1) d.push_back(Json::parse(R"({"name":"Valve","members":[["Open","BOOL"]]})"));
        if (opened == 2) {
            d.push_back(Json{{"name", "V2"}, {"members", Json::array()}});
            d.push_back(Json{{"name", "V3"}, {"members", Json::array()}});
        }
        // By now there are 5 + 1 + 2 = 8 definitions, and index 8 - 3 = 5 is Valve, the first one
        // added.
        if (opened == 3) d.erase(d.size() - 3);  // Valve goes
        return UdtManagerResult{};
    };
    add([](QDialog& d) {
        auto* cb = field<QComboBox>(d, "cb_type");
        auto* types = field<QPushButton>(d, "btn_udt_types");
        types->click();
        EXPECT_EQ(cb->currentData().toString(), "udt:Valve");
        EXPECT_TRUE(field<QLabel>(d, "lbl_udt_preview")->text().startsWith("Creates 1 tag(s): <Name>.Open (BOOL)"));
        types->click();  // two new types: the selection stays
        EXPECT_EQ(cb->currentData().toString(), "udt:Valve");
        types->click();  // the selected type is gone: back on the plain entry
        EXPECT_EQ(cb->currentText(), "UDT");
        EXPECT_TRUE(field<QLabel>(d, "lbl_udt_preview")->isHidden());
        set_text(d, "e_name", "");
    });
    EXPECT_EQ(opened, 3);
}

}  // namespace
}  // namespace velquor::test
