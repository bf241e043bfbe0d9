#pragma once
// Makes the widgets' Run-mode entries open the touch dialogs: numbers on the keypad, texts on the
// on-screen keyboard, dates and times on the picker. Called once by the studio's start-up.

namespace velquor {

void install_touch_entry_dialogs();

}  // namespace velquor
