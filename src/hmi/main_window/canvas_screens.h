#pragma once
// The screens on the main canvas as the window's objects use them: what the canvas holds, the
// current screen and the switch to another, loading and storing the canvas, and the cached tag
// values it shows. The window implements it. GUI thread only.
#include <cstdint>
#include <string>

#include "core/json.h"

namespace velquor {

class Canvas;

// What the main canvas holds, in one object: the screen shown (its index, and the id its screen
// layer is bound to), the master its master layer holds, and the master or popup being designed
// on it. Master edit and popup design are never on together.
struct CanvasContent {
    int current_screen = 0;          // index into the screen list; -1 only inside a delete
    Json canvas_screen_id = 1;       // screen_id the screen layer holds; null while loading or designing a popup
    Json live_master_id;             // master_id the master layer holds; null for none
    Json editing_master_id;          // non-null exactly while master edit is on
    Json editing_dialog_id;          // non-null exactly while a popup or report is designed
    std::string editing_popup_kind = "dialog";  // "report" only while a report is designed
    bool master_edit() const { return !editing_master_id.is_null(); }
    bool popup_design() const { return !editing_dialog_id.is_null(); }
    // Debug builds: stops the program when the fields contradict each other or the list.
    void check(const Json& screens) const;
};

class CanvasScreens {
public:
    virtual const CanvasContent& canvas_content() const = 0;
    // Shows screen idx; an index that is current or out of range is ignored.
    virtual void switch_screen(int idx) = 0;
    // Makes idx the current screen without loading it (load_screen shows it).
    virtual void set_current_screen(int idx) = 0;
    // Loads the current screen's record (and its master) into the canvas.
    virtual void load_screen() = 0;
    // Writes the canvas's screen layer into the current screen's record.
    virtual void save_current_screen() = 0;
    // The shown screen's id changed: the canvas stays bound to its screen under the new id.
    virtual void rebind_canvas_screen(const Json& screen_id) = 0;
    // The master layer holds that master's widgets (none for null or a missing master).
    virtual void load_master_layer(const Json& master_id) = 0;
    // The current screen's master_id when it names an existing master; null otherwise.
    virtual Json current_screen_master_id() = 0;
    // Master edit and popup design end, each storing what the canvas holds.
    virtual void exit_master_edit() = 0;
    virtual void exit_dialog_edit() = 0;
    // The popup or report of that id ("dialog" or "report") is designed on the canvas.
    virtual void enter_dialog_edit(const Json& dialog_id, const std::string& kind) = 0;
    // The canvas's popup design is written into its record; the design goes on.
    virtual void flush_dialog_edit() = 0;
    // Writes what the canvas holds (screen, popup, report or master) into its record, and shows
    // that record again after it was rewritten.
    virtual void sync_live_canvas_to_project() = 0;
    virtual void reload_live_canvas() = 0;
    // Shows that screen, popup or master on the canvas and selects the widget of that id.
    virtual void jump_to_screen_widget(const Json& screen_id, const Json& widget_id) = 0;
    virtual void jump_to_dialog_widget(const Json& dialog_id, const Json& widget_id) = 0;
    virtual void jump_to_master_widget(const Json& master_id, const Json& widget_id) = 0;
    // The first screen with this id; nothing when none has it.
    virtual void switch_to_screen_by_id(int screen_id) = 0;
    // The first master template with this id, or nullptr.
    virtual Json* find_master(const Json& master_id) = 0;
    // The first dialog record with this id, or nullptr.
    virtual Json* find_dialog(const Json& dialog_id) = 0;
    // A screen id the Screen Navigation Tag asks for (a poll or a write).
    virtual void navigate_from_tag(std::int64_t screen_id) = 0;
    // The main canvas (for null), or that one, shows the cached value of each of its tags.
    virtual void push_cached_tag_values(Canvas* canvas) = 0;

protected:
    ~CanvasScreens() = default;
};

}  // namespace velquor
