#pragma once
// The web viewer's browser page: one self-contained HTML document (styles and script inline) that
// the web viewer server sends unchanged at GET /. It fetches /screens once, keeps /ws open and
// draws the chosen screen from the snapshot and update messages. It is kept as web_viewer_page.html and
// web_viewer_page.js, which the build puts together into this one document.
#include <string_view>

namespace velquor {

extern const std::string_view INDEX_HTML;

}  // namespace velquor
