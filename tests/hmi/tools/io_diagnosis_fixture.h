/*
 * Pins the process time zone, then builds the dialog and replaces its clock and prompt hooks with
 * lambdas that read and write members of the fixture. A test sets an answer member, drives the
 * dialog, and afterwards reads what the hooks recorded. SetUp and TearDown save and restore TZ
 * around each test. A test must call open before it uses a helper that reads cells, because dlg is
 * null until then.
 */
#pragma once
// An IO Diagnosis window over a small tag list, with a clock the test moves, the local zone
// pinned to UTC and every prompt answered by the test.
#include <gtest/gtest.h>

#include <QMenu>
#include <QSignalSpy>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hmi/qt_text.h"
#include "hmi/tools/io_diagnosis_dialog.h"

namespace velquor::test {

// 07:05:09 on 1 January 1970, UTC.
inline constexpr std::time_t PINNED_WALL = 7 * 3600 + 5 * 60 + 9;

// The records differ in ways a lookup has to cope with: Level has its type in lower case, one name
// holds a comma, Dup occurs twice with different descriptions, and Small has no description key.
inline Json io_sample_tags() {
    return Json::array({
        {{"name", "Valve"}, {"data_type", "BOOL"}, {"description", "Inlet valve"}},
        {{"name", "Motor_1"}, {"data_type", "INT"}, {"description", "Conveyor drive"}},
        {{"name", "Speed"}, {"data_type", "REAL"}, {"description", "Belt MOTOR speed"}},
        {{"name", "Level"}, {"data_type", "real"}, {"description", "Tank level"}},
        {{"name", "Started"}, {"data_type", "DATE_TIME"}, {"description", "Batch start"}},
        {{"name", "Recipe"}, {"data_type", "STRING"}, {"description", "Recipe name"}},
        {{"name", "B,1"}, {"data_type", "DINT"}, {"description", "Name with a comma"}},
        {{"name", "Dup"}, {"data_type", "INT"}, {"description", "first"}},
        {{"name", "Dup"}, {"data_type", "INT"}, {"description", "second"}},
        {{"name", "Small"}, {"data_type", "SINT"}},
    });
}

struct IoDiagnosisFixture : ::testing::Test {
    double mono = 1000.0;
    std::time_t wall = PINNED_WALL;
    std::unique_ptr<IODiagnosisDialog> dlg;
    // The prompts' answers, and what they were asked.
    std::optional<double> keypad_answer;
    // Null means cancelled: the keyboard hook then hands back the current text with false, while a
    // set answer comes back with true.
    std::optional<QString> keyboard_answer;
    std::vector<NumericEntryRequest> keypad_asks;
    std::vector<std::pair<QString, QString>> keyboard_asks;  // title, current text
    // The last menu's entries with their enabled state; the entry titled `choose` is picked.
    std::vector<std::pair<QString, bool>> offered;
    QString choose;
    std::string saved_tz;
    bool had_tz = false;

    void SetUp() override {
        if (const char* tz = std::getenv("TZ")) {
            had_tz = true;
            saved_tz = tz;
        }
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
    // The hooks capture this fixture, and members declared after dlg would be destroyed before it,
    // so the dialog is freed here while they still exist. tzset has to follow either branch
    // because the C library keeps the zone it read last.
    void TearDown() override {
        dlg.reset();
        if (had_tz) ::setenv("TZ", saved_tz.c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    }

    IODiagnosisDialog& open(const Json& values = Json::object(), const Json& watch = Json::array(),
                            const Json& tags = io_sample_tags()) {
        dlg = std::make_unique<IODiagnosisDialog>(tags, values, watch);
        // The hooks go in after construction, so the constructor runs with the dialog's own. Both
        // clocks read the members at each call, so a test moves the time by assigning mono or
        // wall.
        dlg->clock = {[this] { return mono; }, [this] { return wall; }};
        dlg->keypad = [this](QWidget*, const NumericEntryRequest& r) {
            keypad_asks.push_back(r);
            return keypad_answer;
        };
        dlg->keyboard = [this](QWidget*, const QString& title, const QString& current) {
            keyboard_asks.emplace_back(title, current);
            return keyboard_answer ? std::pair{*keyboard_answer, true} : std::pair{current, false};
        };
        // No menu is shown: the entries are copied and the pick is returned at once. A disabled
        // entry can be picked too, and a title that matches nothing returns null, like a dismissed
        // menu.
        dlg->run_menu = [this](QMenu* menu, const QPoint&) -> QAction* {
            offered.clear();
            QAction* picked = nullptr;
            for (QAction* a : menu->actions()) {
                offered.emplace_back(a->text(), a->isEnabled());
                if (a->text() == choose) picked = a;
            }
            return picked;
        };
        return *dlg;
    }

    QTableWidgetItem* watch_cell(int row, int col) const { return dlg->_watch_table->item(row, col); }
    QTableWidgetItem* left_cell(int row, int col) const { return dlg->_left_table->item(row, col); }
    std::vector<std::string> watch_names() const {
        std::vector<std::string> names;
        for (int r = 0; r < dlg->_watch_table->rowCount(); ++r) names.push_back(to_std(watch_cell(r, 0)->text()));
        return names;
    }
    static std::vector<std::string> texts(const QVariant& v) {
        std::vector<std::string> out;
        for (const QString& s : v.toStringList()) out.push_back(to_std(s));
        return out;
    }
};

}  // namespace velquor::test
