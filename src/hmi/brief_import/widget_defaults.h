#pragma once
// Fills the generated screens' widget default table from the widget registry.

namespace velquor::brief {

// Reads the default record of every registered widget family into the table, by constructing a
// throwaway widget of each. GUI thread only, with the application object running; families
// already in the table are kept. Throws BriefError on another thread.
void load_widget_defaults();

}  // namespace velquor::brief
