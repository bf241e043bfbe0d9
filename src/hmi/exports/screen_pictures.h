#pragma once
// Pictures of the project's screens for the manual: each screen with its master at the size Run
// mode shows it, drawn on a canvas of its own from the stored records (never the one being
// edited), showing the tags' initial values, written as PNG files with Windows-safe names.
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <QImage>

#include "core/json.h"

class QRect;

namespace velquor {
class HMIWidget;
class StepCardWidget;
}

namespace velquor::screen_pictures {

// The value a picture shows for a tag record before any live value: null when the record has no
// initial value; text of a STRING tag and stored numbers or flags unchanged; "true"/"false" in
// any case as flags; decimal number text as a double; any other text unchanged.
Json initial_value(const Json& tag);

// A Windows-safe ".png" file name for `name` (text or null), unique within `taken` regardless of
// letter case; the new name is added to `taken` in lower case.
std::string picture_file_name(const Json& name, std::set<std::string>& taken);

// A picture file that could not be written; the message names the file.
class PictureWriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Removes what only the designer should see: an image widget without a picture to show is
// hidden, a tag-bound label that got no value keeps no default caption "Label".
void clear_design_placeholders(HMIWidget& widget);

// The screen with its master (null: none) on the project's zone grid (missing keys: the screen's
// own grid), at the Run-mode scale when Auto Display Sizing is on, showing the tags' initial
// values. The full canvas area in device pixels; no zone grid or header strips are drawn.
QImage render_screen(const Json& screen, const Json* master, const Json& grid, const Json& tags);

// The part of `image` that `area` (widget coordinates) covers, scaled by the image's device
// pixel ratio with halves rounded to even.
QImage crop(const QImage& image, const QRect& area);

// Shrinks a step card's label fonts until its name fits on one line and all its text fits in
// the card; the card keeps its size.
void fit_card_text(StepCardWidget& card);

// The whole diagram of a sequence that has steps, drawn read-only on a copy of the record at 100%
// zoom and cropped to its cards and bend points with a margin.
QImage render_sequence(const Json& sequence);

// Creates `folder` (std::filesystem::filesystem_error when it cannot) and writes one PNG per
// screen, in list order, then one per sequence that has steps; returns the file names written.
// PictureWriteError "Could not write <file>" (with the reason when the path is no plain file that
// may be written: a link is followed, a folder, pipe or device in a picture's place is left as it
// is) stops the export, leaving the files already written.
std::vector<std::string> export_pictures(const Json& screens, const Json& masters, const Json& grid, const Json& tags,
                                         const Json& sequences, const std::string& folder);

}  // namespace velquor::screen_pictures
