#pragma once
// No message box draws a text as another: a path or a name in it that holds a right-to-left
// override or a zero-width character (a project "Pump<U+202E>lmth.exe.hmi" would draw as
// "Pumpimh.exe.html") shows that character escaped, whichever code built the box.
#include <QString>

namespace velquor {

// `text` as visible_text gives it.
QString shown_text(const QString& text);

// Every message box the application shows from now on shows its title and texts as shown_text
// gives them; calling it again does nothing.
void install_shown_texts();

}  // namespace velquor
