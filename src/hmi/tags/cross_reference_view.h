#pragma once
// The cross-reference results window, as the tag editors open it: tag name, result rows (maps
// with "category", "location", "detail", "target", "destructive"), the jump action for a row's
// "target" (may be empty) and the parent widget. The cross-reference service installs it; until
// then it is empty and the editors offer no cross-reference entry.
#include <functional>
#include <string>

#include "core/json.h"

class QWidget;

namespace velquor {

using CrossReferenceJump = std::function<void(const Json& target)>;
using CrossReferenceViewer =
    std::function<void(const std::string& tag_name, const Json& rows, const CrossReferenceJump& on_jump, QWidget* parent)>;

const CrossReferenceViewer& cross_reference_viewer();
void set_cross_reference_viewer(CrossReferenceViewer viewer);

}  // namespace velquor
