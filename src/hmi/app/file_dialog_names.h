#pragma once
// No file dialog draws a name as another: a file or folder named with a right-to-left override
// or a zero-width character ("Pump<U+202E>lmth.exe" would draw as "Pumpexe.html") shows that
// character escaped, as visible_name writes it, in the dialog's lists, its completer, its
// "Look in" box and places, its file name field and its title, and what the user picks there
// still names the true file.

namespace velquor {

// Watches every file dialog the application shows from now on; calling it again does nothing.
void install_file_dialog_names();

}  // namespace velquor
