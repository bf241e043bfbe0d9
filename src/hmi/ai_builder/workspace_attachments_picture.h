#pragma once
// The AI builder's attachment pictures, decoded with Qt's image codecs.

namespace velquor::ai_builder {

// Installs the reader that Workspace::view_attachment uses. It decodes and scales on the calling
// thread with QImage (no pixmaps, no window system), so the builder's worker may call it.
void install_attachment_picture_reader();

}  // namespace velquor::ai_builder
