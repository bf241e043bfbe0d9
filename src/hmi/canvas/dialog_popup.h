#pragma once
// DialogPopup: the Run-mode window of one popup dialog of the project, non-modal over the running
// screen. It shows the record's designed canvas in a scroll area and holds nothing else: every
// request of its widgets leaves through its own signals, except a Close Dialog button's, which
// closes this popup. The main window learns of a close through `finished`.
#include <cstdint>
#include <string>
#include <vector>

#include <QDialog>
#include <QString>

#include "core/json.h"
#include "hmi/json_metatype.h"

namespace velquor {

class Canvas;

// What of a PopupDialogRecord cannot be read: no dialog_id, a width or height that is no whole
// number, a canvas that is no map. Empty for a record the window opens as designed.
std::vector<std::string> dialog_record_problems(const Json& dialog_data);

class DialogPopup : public QDialog {
    Q_OBJECT
public:
    // Reads the PopupDialogRecord once; later changes to it do not reach this window. A record
    // with a field that cannot be read (no dialog_id, a size "abc" or "400.0", a canvas that is no
    // screen record) opens with the default for that field and one log line.
    explicit DialogPopup(const Json& dialog_data, QWidget* parent = nullptr);

    // The record's dialog_id: the main window's key for the open popup (0 when the record has none).
    std::int64_t dialog_id = 0;
    // Owned by the window (through the scroll area); live tag values are handed to it.
    Canvas* canvas = nullptr;

signals:
    void write_tag_requested(const QString& tag_name, const velquor::Json& value);
    void navigate_screen_requested(int screen_id);
    void open_dialog_requested(int dialog_id);
    void recipe_save_requested(const QString& profile, const QString& recipe_id);
    void recipe_load_requested(const QString& profile, const QString& recipe_id);
    void recipe_edit_requested(const QString& profile, bool read_only);
};

}  // namespace velquor
