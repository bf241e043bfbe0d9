#pragma once
// Logic Diagnosis: the running logic engine's variables under a name filter, the last scan time
// and the engine's errors, with the selectors that open the live view of one sequence, routine or
// ladder routine. The main window pushes one snapshot into it after every logic scan.
#include <QString>
#include <string>

#include "core/json.h"
#include "hmi/tools/hub_windows.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QTableWidget;

namespace velquor {

// Writes a cell of a live table, creating its item once and touching it only when the text
// changed: a table refreshed at the scan rate then repaints only what moved.
void set_live_cell(QTableWidget* table, int row, int column, const QString& text);

// "Last scan: 0.4 ms  —  …" and the style of the status line for that scan time and error map
// (a key beginning with "_" shows its message alone).
struct ScanStatus {
    QString text;
    QString style;
};
ScanStatus scan_status(double scan_ms, const Json& errors);

class LogicDiagnosisDialog : public LogicDiagnosisWindow {
    Q_OBJECT
public:
    // The three lists are the project's own, searched again when a View button is pressed; null
    // counts as an empty list. A selector row is shown only for a list that is not empty.
    LogicDiagnosisDialog(const Json& snapshot, double scan_ms, const Json& errors, const Json* sequences = nullptr,
                         const Json* routines = nullptr, const Json* ladder_routines = nullptr,
                         QWidget* parent = nullptr);

    void refresh(const Json& snapshot, double scan_ms, const Json& errors) override;

    void _on_view_sequence_clicked();
    void _on_view_routine_clicked();
    void _on_view_ladder_clicked();
    void _apply_filter(const QString& text);
    void _populate(const Json& snapshot);

    QComboBox* _combo_seq = nullptr;
    QComboBox* _combo_routine = nullptr;
    QComboBox* _combo_ladder = nullptr;
    QLineEdit* _filter = nullptr;
    QTableWidget* _table = nullptr;
    QLabel* _lbl_status = nullptr;
    Json _snapshot = Json::object();

private:
    // The first record of `list` whose id under `key` equals the selector's current item's.
    const Json* _selected(const QComboBox* combo, const Json* list, const char* key) const;

    // Sections of the project (members of the main window's state) or stand-ins: they never move.
    const Json* _sequences;
    const Json* _routines;
    const Json* _ladder_routines;
};

// The factory the main window opens Logic Diagnosis through.
LogicDiagnosisWindow* open_logic_diagnosis(const LogicDiagnosisRequest& request);

}  // namespace velquor
