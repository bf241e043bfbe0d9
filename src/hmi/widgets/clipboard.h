#pragma once
// The widget clipboard: copied widgets travel as their records through the system clipboard,
// under HMIWidget::CLIPBOARD_MIME, so a copy made in one canvas pastes into any canvas of this or
// another running studio. The in-process copy (HMIWidget::_clipboard) stands in when the system
// clipboard holds nothing of ours.
#include <optional>

#include "core/json.h"

namespace velquor {

// widget_dicts: an array of widget records (std::invalid_argument otherwise). Replaces the system
// clipboard's content and the in-process copy.
void write_clipboard(const Json& widget_dicts);

// The records on the system clipboard when it holds a JSON array of ours, else the in-process
// copy, else nullopt. The payload may come from any process: elements that are not readable
// widget records (a map with a text "type" and well-formed base keys) are left out.
std::optional<Json> read_clipboard();

// Whether a paste has something to work with: our format on the system clipboard (not parsed
// for this), or a non-empty in-process copy.
bool clipboard_has_widgets();

// Whether one clipboard element is a widget record that a paste can place.
bool is_pasteable_record(const Json& element);

}  // namespace velquor
