// RecipeWidget: the profiles and recipe ids it lists (ids read through an installed reader over
// SQLite files that python3's sqlite3 wrote), the requests of its buttons, the Recipe ID Tag in
// both directions, its host lookup and its record.
#include <gtest/gtest.h>

#include <map>

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "hmi/json_metatype.h"
#include "logic/stores/recipe_db.h"
#include "hmi/qt_text.h"
#include "session/access/security.h"
#include "hmi/widgets/panel_hosts.h"
#include "hmi/widgets/recipe_widget.h"
#include "support/python_peer.h"
#include "support/temp_dir.h"
#include "support/test_log.h"

namespace velquor::test {
namespace {

namespace fs = std::filesystem;

// The panel's window and its host in one object, so a panel can find the host among its parents.
// profiles and paths are open for tests to change while the panel lives; recipes() returns a
// reference, so the next refresh sees the change.
class RecipeWindow : public QWidget, public RecipeHost {
public:
    Json profiles = Json::array();
    std::map<std::string, std::string> paths;
    const Json& recipes() const override { return profiles; }
    std::string recipe_resolved_path(const Json& id) const override {
        // An id that is not text is looked up by its JSON form, so the number 5 finds the key "5".
        // An unknown id gives an empty path.
        const auto it = paths.find(id.is_string() ? id.get<std::string>() : id.dump());
        return it == paths.end() ? std::string() : it->second;
    }
};

// The reader the recipe database manager installs: the recipe_db registry of open files.
class RegistryReader : public RecipeDbReader {
public:
    bool is_open(const std::string& path) const override { return recipe_db::is_open(path); }
    std::vector<Json> fetch_rows(const std::string& path, std::int64_t limit) const override {
        return recipe_db::fetch_rows(path, limit);
    }
};

// Claims that the file is open, so that the panel goes on to the read, which then throws.
class FailingReader : public RecipeDbReader {
public:
    bool is_open(const std::string&) const override { return true; }
    std::vector<Json> fetch_rows(const std::string&, std::int64_t) const override {
        throw std::runtime_error("disk I/O error");
    }
};

// Writes a recipe database whose key column "RecipeID" holds `ids` in row order (None for null).
void write_recipe_db(const TempDir& dir, const fs::path& db, const std::vector<std::string>& ids) {
    std::string list;
    // Builds the inside of a Python list: A and None become 'A',None. The ids are not escaped, so
    // they must hold no single quote or backslash.
    for (const std::string& id : ids) list += (list.empty() ? "" : ",") + (id == "None" ? id : "'" + id + "'");
    write_file(dir / "make_db.py",
               "import sqlite3, sys\n"
               "con = sqlite3.connect(sys.argv[1])\n"
               "con.execute('CREATE TABLE recipe_entries (_recipe_row_id INTEGER PRIMARY KEY AUTOINCREMENT, "
               "\"RecipeID\" TEXT, \"Speed\" TEXT)')\n"
               "ids = [" + list + "]\n"
               "for i, v in enumerate(ids):\n"
               "    con.execute('INSERT INTO recipe_entries (\"RecipeID\", \"Speed\") VALUES (?, ?)', (v, str(i)))\n"
               "con.commit()\n");
    // The database path goes in as the script's argument. The call comes after write_file because
    // the script has to exist first.
    run_python_script((dir / "make_db.py").string(), {db.string()});
}

// unique_tag is the tag the panel subscribes to and writes the id to; the key column of the test
// database has the name used for r1.
Json profile(const std::string& id, const std::string& name, const std::string& unique_tag) {
    return Json{{"recipe_id", id}, {"name", name}, {"unique_tag", unique_tag}};
}

std::vector<std::string> items(const QComboBox* combo) {
    std::vector<std::string> out;
    for (int i = 0; i < combo->count(); ++i) out.push_back(to_std(combo->itemText(i)));
    return out;
}

// The member order matters: dir comes first, so it is destroyed last, after the window and the
// panel that the window owns as its child.
struct RecipeFixture {
    TempDir dir;
    RecipeWindow window;
    RecipeWidget* panel = new RecipeWidget(&window);
    fs::path db = dir / "r1.db";

    RecipeFixture() {
        // The reader is shared by the whole process, so each fixture installs its own and takes it
        // out again at the end.
        install_recipe_db_reader(std::make_shared<RegistryReader>());
        window.profiles = Json::array({profile("r1", "Batch", "RecipeID"), profile("r2", "Spare", "RecipeID2")});
        window.show();
    }
    ~RecipeFixture() {
        // This runs before the members are destroyed, so the database is closed before its folder
        // goes away. The session and the security switch are global too, and would otherwise leak
        // into the next test.
        recipe_db::close_database();
        install_recipe_db_reader(nullptr);
        clear_current_session();
        set_security_enabled(false);
    }
    void open_db(const std::vector<std::string>& ids) {
        write_recipe_db(dir, db, ids);
        recipe_db::open_database(db.string());
        // The panel needs both steps: the registry must have the file open, and the window must
        // give its path for r1.
        window.paths["r1"] = db.string();
    }
};

TEST(RecipeWidgetLists, ProfilesInOrderAndIdsSortedByCodePoint) {
    RecipeFixture f;
    // Covers what the list leaves out: the second 9, the empty id and the null. By code point "10"
    // comes before "9", digits before letters, and the accented capital after plain A.
    f.open_db({"9", "10", "A7", "", "None", "9", "\u00c9t\u00e9"});
    EXPECT_TRUE(items(f.panel->_cb_db).empty());  // Edit mode lists nothing
    f.panel->set_edit_mode(false);
    EXPECT_EQ(items(f.panel->_cb_db), (std::vector<std::string>{"Batch", "Spare"}));
    EXPECT_EQ(items(f.panel->_cb_id), (std::vector<std::string>{"10", "9", "A7", "\u00c9t\u00e9"}));

    // The second profile's database is not open: no ids, no message.
    f.panel->_cb_db->setCurrentIndex(1);
    EXPECT_TRUE(items(f.panel->_cb_id).empty());
    f.panel->_cb_db->setCurrentIndex(0);
    EXPECT_EQ(f.panel->_cb_id->count(), 4);
    // The tags of both profiles are subscribed, not just the tag of the one selected.
    EXPECT_EQ(f.panel->all_tags(), (std::set<std::string>{"RecipeID", "RecipeID2"}));
}

// A profile whose name holds a hidden character shows it escaped in the Run-mode list, so it never
// reads as another profile, and it is still the profile whose ids are listed and whose status
// lines reach it.
TEST(RecipeWidgetLists, AProfileNameWithAHiddenCharacterShowsEscapedAndStaysItsProfile) {
    RecipeFixture f;
    f.window.profiles = Json::array({profile("r2", "Spare", "RecipeID2"), profile("r1", "Ba\u202etch", "RecipeID")});
    f.open_db({"7", "8"});
    f.panel->set_edit_mode(false);
    EXPECT_EQ(items(f.panel->_cb_db), (std::vector<std::string>{"Spare", "Ba\\u202etch"}));
    // The profile with the hidden character is second here, so it is reached by index, past a
    // profile without a database.
    f.panel->_cb_db->setCurrentIndex(1);
    EXPECT_EQ(items(f.panel->_cb_id), (std::vector<std::string>{"7", "8"}));
    // The host names profiles by their real name, so the raw text matches and the escaped text
    // shown in the list does not.
    EXPECT_TRUE(f.panel->showing_profile(QStringLiteral("Ba\u202etch")));
    EXPECT_FALSE(f.panel->showing_profile(QStringLiteral("Ba\\u202etch")));
}

TEST(RecipeWidgetLists, OnlyTheNewestThousandRowsAreRead) {
    RecipeFixture f;
    std::vector<std::string> ids;
    // Starting at 10000 gives every id five digits, so text order is also the order of insertion.
    // Of the 1500 rows the first 500 drop out, which makes R10500 the first one listed.
    for (int i = 0; i < 1500; ++i) ids.push_back("R" + std::to_string(10000 + i));
    f.open_db(ids);
    f.panel->set_edit_mode(false);
    ASSERT_EQ(f.panel->_cb_id->count(), 1000);
    EXPECT_EQ(to_std(f.panel->_cb_id->itemText(0)), "R10500");
    EXPECT_EQ(to_std(f.panel->_cb_id->itemText(999)), "R11499");
}

TEST(RecipeWidgetLists, NoReaderOrAFailingReadLeavesTheIdsEmpty) {
    RecipeFixture f;
    f.open_db({"A"});
    install_recipe_db_reader(nullptr);
    f.panel->set_edit_mode(false);
    // Profiles come from the host and do not need the reader, so they are listed all the same.
    EXPECT_EQ(f.panel->_cb_db->count(), 2);
    EXPECT_EQ(f.panel->_cb_id->count(), 0);

    install_recipe_db_reader(std::make_shared<FailingReader>());
    // The capture starts after the reader is swapped, and one refresh must log its failure once.
    const LogCapture log;
    f.panel->refresh_recipe_ids();
    EXPECT_EQ(f.panel->_cb_id->count(), 0);
    int lines = 0;
    for (const std::string& line : log.lines())
        if (line.find("disk I/O error") != std::string::npos) ++lines;
    EXPECT_EQ(lines, 1);
}

TEST(RecipeWidgetLists, RunEntryKeepsTheProfileByNameAndTypedTextSurvives) {
    RecipeFixture f;
    f.open_db({"A", "B"});
    // Both profiles share one file, so the switch below refills the id list from an open database.
    f.window.paths["r2"] = f.db.string();
    f.panel->set_edit_mode(false);
    f.panel->_cb_db->setCurrentIndex(1);
    f.panel->_cb_id->setEditText("typed");
    f.panel->_cb_db->setCurrentIndex(0);
    EXPECT_EQ(f.panel->_cb_id->currentText(), "typed");
    // The typed text stays in the edit field but does not become an entry of the list.
    EXPECT_EQ(f.panel->_cb_id->findText("typed"), -1);

    f.panel->_cb_db->setCurrentIndex(1);
    f.panel->set_edit_mode(true);
    // Entering Run mode builds the list again, and the choice is found again by its name.
    f.panel->set_edit_mode(false);
    EXPECT_EQ(f.panel->_cb_db->currentText(), "Spare");
    f.window.profiles = Json::array({profile("r1", "Batch", "RecipeID")});
    // Calling this when already in Run mode still refreshes. "Spare" is gone, so the choice falls
    // to the first profile.
    f.panel->set_edit_mode(false);
    EXPECT_EQ(f.panel->_cb_db->currentText(), "Batch");
    f.window.profiles = Json::array();
    f.panel->set_edit_mode(false);
    // With no profiles there is no selection and no tag is left subscribed.
    EXPECT_EQ(f.panel->_cb_db->currentIndex(), -1);
    EXPECT_TRUE(f.panel->all_tags().empty());
}

TEST(RecipeWidgetButtons, SaveLoadAndEditAskTheHost) {
    RecipeFixture f;
    f.open_db({"A"});
    f.panel->set_edit_mode(false);
    QSignalSpy saves(f.panel, &RecipeWidget::recipe_save_requested);
    QSignalSpy loads(f.panel, &RecipeWidget::recipe_load_requested);
    QSignalSpy edits(f.panel, &RecipeWidget::recipe_edit_requested);
    QSignalSpy writes(f.panel, &RecipeWidget::write_tag);

    // The spaces are cut off before use: request, tag write, list entry and status line all carry
    // "B12".
    f.panel->_cb_id->setEditText("  B12  ");
    f.panel->_btn_save->click();
    ASSERT_EQ(saves.count(), 1);
    EXPECT_EQ(saves[0][0].toString(), "Batch");
    EXPECT_EQ(saves[0][1].toString(), "B12");
    ASSERT_EQ(writes.count(), 1);
    EXPECT_EQ(writes[0][0].toString(), "RecipeID");
    EXPECT_EQ(writes[0][1].value<Json>(), Json("B12"));
    EXPECT_EQ(items(f.panel->_cb_id), (std::vector<std::string>{"A", "B12"}));
    EXPECT_EQ(f.panel->_lbl_status->text(), "Saved \"B12\"");

    f.panel->_cb_id->setEditText("   ");
    // A blank id is ignored by Save and Load alike, so the counts do not move.
    f.panel->_btn_save->click();
    f.panel->_btn_load->click();
    EXPECT_EQ(saves.count(), 1);
    EXPECT_EQ(loads.count(), 0);

    // Nobody answers: the panel's own text stays. A host that answers replaces it.
    f.panel->_cb_id->setEditText("A");
    f.panel->_btn_load->click();
    EXPECT_EQ(f.panel->_lbl_status->text(), "Loading \"A\"\u2026");
    // The slot runs inside the click. The answer stays on show because the panel puts up its own
    // "Loading" text before it asks the host; the other way round it would cover the reply.
    QObject::connect(f.panel, &RecipeWidget::recipe_load_requested, f.panel,
                     [&f](const QString& name, const QString& uid) {
                         if (f.panel->showing_profile(name)) f.panel->show_status("Loaded " + uid);
                     });
    f.panel->_btn_load->click();
    EXPECT_EQ(loads.count(), 2);
    EXPECT_EQ(f.panel->_lbl_status->text(), "Loaded A");
    // One write from the save and one from each of the two loads.
    EXPECT_EQ(writes.count(), 3);

    f.panel->_btn_edit->click();
    ASSERT_EQ(edits.count(), 1);
    // The second argument is true when the user may not edit. With security off it is false for
    // anyone; once it is on, the user's group must be among edit_allowed_groups, so Operators get
    // true and Engineers false.
    EXPECT_FALSE(edits[0][1].toBool());
    f.panel->edit_allowed_groups = {"Engineers"};
    set_security_enabled(true);
    set_current_session("op", "Operators");
    f.panel->_btn_edit->click();
    EXPECT_TRUE(edits[1][1].toBool());
    set_current_session("eng", "Engineers");
    f.panel->_btn_edit->click();
    EXPECT_FALSE(edits[2][1].toBool());
}

TEST(RecipeWidgetButtons, EditModeClicksSelectTheWidgetAndEmitNothing) {
    RecipeFixture f;
    f.open_db({"A"});
    f.panel->set_edit_mode(false);
    // A valid id is entered while still in Run mode, so the silence of Save and Load below is due
    // to Edit mode and not to an empty field.
    f.panel->_cb_id->setEditText("A");
    f.panel->set_edit_mode(true);
    QSignalSpy saves(f.panel, &RecipeWidget::recipe_save_requested);
    QSignalSpy loads(f.panel, &RecipeWidget::recipe_load_requested);
    QSignalSpy edits(f.panel, &RecipeWidget::recipe_edit_requested);
    QSignalSpy selected(f.panel, &HMIWidget::selected_changed);
    for (QWidget* b : std::initializer_list<QWidget*>{f.panel->_btn_load, f.panel->_btn_save, f.panel->_btn_edit,
                                                       f.panel->_cb_id->lineEdit()})
        QTest::mouseClick(b, Qt::LeftButton);
    EXPECT_EQ(saves.count() + loads.count() + edits.count(), 0);
    // One selection for each of the four clicks, the line edit of the combo included.
    EXPECT_EQ(selected.count(), 4);
}

TEST(RecipeWidgetTag, TheRecipeIdTagShowsInTheComboWithoutWritingBack) {
    RecipeFixture f;
    f.open_db({"17", "A"});
    f.panel->set_edit_mode(false);
    QSignalSpy writes(f.panel, &RecipeWidget::write_tag);
    // The number 17 finds the text entry "17", the first in the list.
    f.panel->receive_tag("RecipeID", Json(17));
    EXPECT_EQ(f.panel->_cb_id->currentIndex(), 0);
    f.panel->receive_tag("RecipeID", Json("Z9"));
    EXPECT_EQ(f.panel->_cb_id->currentText(), "Z9");
    // An id the list does not know is shown but not added.
    EXPECT_EQ(f.panel->_cb_id->findText("Z9"), -1);
    f.panel->receive_tag("RecipeID", Json());
    EXPECT_EQ(f.panel->_cb_id->currentText(), "");
    // This tag belongs to the profile that is not selected, so the field stays empty.
    f.panel->receive_tag("RecipeID2", Json("other"));
    EXPECT_EQ(f.panel->_cb_id->currentText(), "");
    // Showing a tag's value must not write it again, or the panel would echo each change back to
    // the tag.
    EXPECT_EQ(writes.count(), 0);

    // Typing an id and pressing Enter commits it to the tag.
    // (Qt activates an editable combo twice for one Enter: the line edit, then the combo.)
    f.panel->_cb_id->lineEdit()->clear();
    QTest::keyClicks(f.panel->_cb_id->lineEdit(), " N5 ");
    QTest::keyClick(f.panel->_cb_id->lineEdit(), Qt::Key_Return);
    ASSERT_GE(writes.count(), 1);
    for (const QList<QVariant>& w : writes) {
        EXPECT_EQ(w[0].toString(), "RecipeID");
        // Each write has to carry the trimmed id, however often Qt activates the combo.
        EXPECT_EQ(w[1].value<Json>(), Json("N5"));
    }
}

TEST(RecipeWidgetHost, APopupLooksOnToTheWindowThatOwnsIt) {
    RecipeFixture f;
    // This parent is no RecipeHost, so the panel finds no host and lists nothing even in Run mode.
    QWidget unhosted;
    auto* lonely = new RecipeWidget(&unhosted);
    EXPECT_EQ(lonely->_host(), nullptr);
    lonely->set_edit_mode(false);
    EXPECT_EQ(lonely->_cb_db->count(), 0);

    // The dialog is a window of its own, so a search that ended at the nearest window would stop
    // here; it has to go on to the dialog's parent.
    auto* popup = new QDialog(&f.window);
    auto* inner = new RecipeWidget(popup);
    EXPECT_EQ(inner->_host(), &f.window);
    // Called directly, so the list is filled without the switch to Run mode.
    inner->_refresh_databases();
    EXPECT_EQ(items(inner->_cb_db), (std::vector<std::string>{"Batch", "Spare"}));

    // Two profiles of one name: the first is the one used.
    f.window.profiles = Json::array({profile("r1", "Same", "T1"), profile("r2", "Same", "T2")});
    inner->_refresh_databases();
    ASSERT_NE(inner->_current_profile(), nullptr);
    EXPECT_EQ((*inner->_current_profile())["unique_tag"], "T1");
}

TEST(RecipeWidgetRecord, LabelFontsAndGroups) {
    RecipeWidget w;
    EXPECT_EQ(w.size(), QSize(240, 150));
    EXPECT_EQ(w._lbl_title->text(), "Recipe");
    EXPECT_TRUE(w._lbl_title->font().bold());
    // The same record is edited and loaded again through the test, so each load also carries the
    // changes made before it.
    Json d = w.to_dict();
    EXPECT_EQ(d["type"], "RecipeWidget");
    EXPECT_EQ(d["edit_allowed_groups"], Json::array());
    d["label"] = "Line 2 recipes";
    d["edit_allowed_groups"] = Json::array({"Engineers"});
    d["font_size"] = 12;
    w.from_dict(d);
    EXPECT_EQ(w._lbl_title->text(), "Line 2 recipes");
    EXPECT_EQ(w.edit_allowed_groups, (std::vector<std::string>{"Engineers"}));
    // The status line is one point smaller than the panel's font, 12 to 11. At 6 it stays at 6, as
    // the later check shows.
    EXPECT_EQ(w._lbl_status->font().pointSize(), 11);
    EXPECT_EQ(w._cb_db->font().pointSize(), 12);
    d["font_size"] = 6;
    w.from_dict(d);
    EXPECT_EQ(w._lbl_status->font().pointSize(), 6);

    d["text_color"] = "#aa0000";
    w.from_dict(d);
    EXPECT_EQ(w._lbl_title->styleSheet(), "color:#aa0000;");
    // The colour text goes into a style sheet, so a value that is not a plain colour is dropped
    // whole and adds no rule of its own.
    d["text_color"] = "red; background:url(x)";
    w.from_dict(d);
    EXPECT_EQ(w._lbl_title->styleSheet(), "");

    // The groups must be a list: a single name as text makes the load throw.
    d["edit_allowed_groups"] = "Engineers";
    EXPECT_THROW(w.from_dict(d), WidgetRecordError);
}

}  // namespace
}  // namespace velquor::test
