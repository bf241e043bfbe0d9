// The builder window's run log entries and head line as the window shows them.
#include <QString>

#include <filesystem>
#include <string>
#include <string_view>

#include "hmi/ai_builder/dialog.h"

namespace velquor::ai_builder {

namespace {

// Works in place from left to right. The position moves past the inserted text, so a replacement
// that contains the searched text is not matched again: "&" at index 0 becomes "&amp;" and the
// search resumes at index 5. `from` must not be empty, since an empty text is found at every
// position and the loop would not end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size())
        text.replace(pos, from.size(), to);
}

std::string html_text(const std::string& text) {
    return QString::fromStdString(text).toHtmlEscaped().toStdString();
}

}  // namespace

const char* log_colour(const std::string& kind) {
    static constexpr std::pair<std::string_view, const char*> COLOURS[] = {
        {"progress", "#1e2d4a"}, {"tool", "#2563ab"}, {"ok", "#15803d"},  {"fail", "#b45309"},
        {"error", "#c53030"},    {"done", "#15803d"}, {"info", "#475569"},
    };
    // The match is exact and case-sensitive. What is returned points to a string literal, so
    // callers may hold it without copying.
    for (const auto& [k, colour] : COLOURS)
        if (k == kind) return colour;
    return "#1e2d4a";
}

std::string log_entry_html(const std::string& kind, const std::string& text) {
    std::string escaped = text;
    // The ampersand has to go first: escaped after "<", the "&lt;" just written would turn into
    // "&amp;lt;" and the reader would see the entity instead of the character.
    replace_all(escaped, "&", "&amp;");
    replace_all(escaped, "<", "&lt;");
    replace_all(escaped, "\n", "<br>");
    return std::string("<div style=\"color:") + log_colour(kind) + "; margin:2px 0\">" + escaped + "</div><br>";
}

std::string log_line(const std::string& clock_text, const std::string& kind, const std::string& text) {
    return "[" + clock_text + "] " + kind + ": " + text;
}

std::string head_html(const std::string& project_path, const Json& brief, int open, int total,
                      const std::string& status_text) {
    // Without a revision the whole fragment is dropped, label included, so the head line does not
    // read "None".
    const std::string revision =
        brief_has_revision(brief) ? " &nbsp; <b>Brief:</b> revision " + html_text(brief_revision_text(brief)) : "";
    return "<b>Project:</b> " + html_text(std::filesystem::path(project_path).filename().string()) + revision +
           " &nbsp; <b>To do:</b> " +
           std::to_string(open) + " open of " + std::to_string(total) + "<br><span style='color:#475569'>" +
           html_text(status_text) + ". The AI works on a copy; nothing is saved until you click Save.</span>";
}

}  // namespace velquor::ai_builder
