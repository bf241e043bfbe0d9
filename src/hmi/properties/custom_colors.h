#pragma once
// The colour dialog's 16 custom colour swatches, kept across runs in the per-user setting
// "CustomColors/swatches" (a one-line JSON array of colour names, slot 0 first). The grid itself
// is process-wide state of QColorDialog, shared by every colour dialog of the process.
#include <optional>

#include "core/json.h"

class QColorDialog;

namespace velquor {

inline constexpr int NUM_SLOTS = 16;
inline constexpr const char* CUSTOM_COLORS_SETTINGS_KEY = "CustomColors/swatches";

// Fills all 16 slots from `colors`, or from the per-user setting when none is given. A missing
// or unreadable setting, a short list and entries that are not text give white slots.
void load_into_dialog(const std::optional<Json>& colors = std::nullopt);
// The 16 slots' colour names ("#rrggbb"), slot 0 first.
Json read_from_dialog();
// Writes the list as JSON text under the setting.
void save_to_settings(const Json& colors);

// The one colour dialog of the process, owned by no window and never destroyed: Qt writes its own
// copy of the swatches (QtProject.conf, synced to disk twice) whenever a colour dialog is
// destroyed, which would make every end of the studio, a signal's too, wait on the disk. The
// swatches are kept in the setting above.
QColorDialog& shared_color_dialog();

}  // namespace velquor
