// The brief's attached files as the model may reach them: only files the brief lists, and only
// inside the brief folder, however the stored path is written. Pictures are decoded and scaled
// on the calling thread by the installed picture reader and come back as PNG.
#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "core/py_text.h"
#include "core/tag_value.h"
#include "builder/ai/workspace.h"

namespace velquor::ai_builder {

namespace fs = std::filesystem;

namespace {

// A text field of an entry: absent, null and "" are "".
std::string entry_text(const Json& entry, std::string_view key) {
    const Json* v = entry.is_object() ? find(entry, key) : nullptr;
    return v ? text_of(*v, key) : std::string();
}

// `file` lies inside `folder`: every component of the folder starts the file's path, whole
// (a folder /brief does not admit /brief_x/a.png), and the file is not the folder itself.
bool inside(const fs::path& folder, const fs::path& file) {
    auto f = file.begin();
    for (auto d = folder.begin(); d != folder.end(); ++d, ++f) {
        if (f == file.end() || *f != *d) return false;
    }
    return f != file.end();
}

struct PictureReaderSlot {
    std::mutex mutex;
    AttachmentPictureReader reader;
};

PictureReaderSlot& picture_reader() {
    static PictureReaderSlot slot;
    return slot;
}

}  // namespace

void set_attachment_picture_reader(AttachmentPictureReader reader) {
    std::lock_guard lock(picture_reader().mutex);
    picture_reader().reader = std::move(reader);
}

std::pair<Json, std::string> Workspace::_attachment(const Json& name_in) const {
    const std::string name = text_of(name_in, "name");
    // 1.
    const Json& attachments = json_member(brief, "attachments");
    Json files = Json::array();
    if (is_truthy(attachments)) {
        if (!attachments.is_object()) throw BadInputError("the brief's attachments must be a map");
        const Json& listed = json_member(attachments, "files");
        if (is_truthy(listed)) {
            if (!listed.is_array()) throw BadInputError("the brief's attachment files must be a list");
            files = listed;
        }
    }
    // 2., 3.
    const std::string key = py_lower(py_replace(py_strip(name), "\\", "/"));
    const Json* hit = nullptr;
    std::vector<std::string> names;
    for (const Json& entry : files) {
        const std::string entry_name = entry_text(entry, "name");
        if (!hit && (py_lower(entry_name) == key || py_lower(entry_text(entry, "saved_path")) == key)) hit = &entry;
        names.push_back(entry_name);
    }
    // 4.
    if (!hit) {
        std::string listed = py_join(", ", names);
        if (listed.empty()) listed = "no attachments";
        throw ToolError("No attachment '" + name + "'. The brief has: " + listed + ".");
    }
    const std::string hit_name = entry_text(*hit, "name");
    const std::string saved = entry_text(*hit, "saved_path");
    // 5.
    if (brief_dir.empty() || saved.empty())
        throw ToolError("Attachment " + hit_name +
                        ": its file is not available here (brief folder unknown, or it was attached without being "
                        "saved into the brief folder).");
    // 6.-8. Both sides canonical (links, "." and ".." resolved), then compared by whole components;
    // a path that climbs out, an absolute path elsewhere, a link leading out, a folder and a
    // missing file all get the one answer.
    std::error_code ec;
    const fs::path folder = fs::canonical(fs::absolute(fs::path(brief_dir), ec), ec);
    fs::path file;
    if (!ec) file = fs::canonical(folder / fs::path(saved), ec);
    if (ec || !inside(folder, file) || !fs::is_regular_file(file, ec) || ec)
        throw ToolError("Attachment " + hit_name + ": file " + saved + " not found in the brief folder.");
    return {*hit, file.string()};
}

std::pair<std::string, Json> Workspace::view_attachment(const Json& name_in) const {
    // 1.
    const auto [entry, path] = _attachment(name_in);
    const std::string entry_name = entry_text(entry, "name");
    // 2.
    const std::string lower = py_lower(path);
    const bool image = std::any_of(_IMAGE_EXT.begin(), _IMAGE_EXT.end(),
                                   [&](std::string_view ext) { return py_endswith(lower, ext); });
    if (!image) {
        std::vector<std::string> endings(_IMAGE_EXT.begin(), _IMAGE_EXT.end());
        throw ToolError(entry_name + " is not an image (" + py_join(", ", endings) + "); only images can be viewed.");
    }
    // 3.-6.
    AttachmentPictureReader reader;
    {
        std::lock_guard lock(picture_reader().mutex);
        reader = picture_reader().reader;
    }
    if (!reader) throw ToolError(entry_name + ": pictures cannot be read here (no picture reader is installed).");
    std::optional<AttachmentPicture> picture = reader(path, _VIEW_MAX_PX, _VIEW_PNG_QUALITY);
    if (!picture) throw ToolError(entry_name + ": the image could not be read.");
    // 7.
    Json info = Json::object();
    info["name"] = entry_name;
    info["width"] = picture->width;
    info["height"] = picture->height;
    info["note"] = entry_text(entry, "note");
    info["use_on_screen"] = "ImageWidget prop image_attachment: '" + entry_name + "'";
    return {std::move(picture->png), std::move(info)};
}

}  // namespace velquor::ai_builder
