#pragma once
// The toolkit's own file dialogs (where the desktop offers none) open with their detail columns
// at fixed default widths, cutting long file names, sizes and dates: the size, type and date
// columns are fitted to their texts and the name column given the rest of the list, whenever a
// folder's entries come in or the dialog is resized.

namespace velquor {

// Watches every file dialog the application shows from now on; calling it again does nothing.
void install_file_dialog_fit();

}  // namespace velquor
