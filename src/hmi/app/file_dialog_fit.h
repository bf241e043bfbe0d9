#pragma once
// The toolkit's own file dialogs (where the desktop offers none) open with their detail columns
// at fixed default widths, cutting long file names and sizes: each column is widened to its
// texts once a folder's entries are in.

namespace velquor {

// Watches every file dialog the application shows from now on; calling it again does nothing.
void install_file_dialog_fit();

}  // namespace velquor
