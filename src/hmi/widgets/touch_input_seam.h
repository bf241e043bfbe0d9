#pragma once
// The touch dialogs the input widgets open in Run mode: the on-screen text keyboard and the
// date/time picker. The dialog family registers its implementations here; until it does, the
// entry points are empty and the widgets open nothing and write nothing.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <QString>

#include "hmi/widgets/touch_entry_seam.h"  // clean_text_paste

class QWidget;

namespace velquor {

struct TextEntryResult {
    QString text;
    bool accepted = false;
};

struct DateTimeEntryResult {
    std::optional<std::int64_t> value;
    bool accepted = false;
};

struct TouchInput {
    // Modal keyboard: parent, title, current text, initial text, password flag.
    using TextKeyboard =
        std::function<TextEntryResult(QWidget*, const QString&, const QString&, const QString&, bool)>;
    // Modal picker: parent, title, current value, mode, date and time format keys, earliest and
    // latest limit, initial typed text.
    using DateTimePicker = std::function<DateTimeEntryResult(
        QWidget*, const QString&, std::optional<std::int64_t>, const std::string&, const std::string&,
        const std::string&, std::optional<std::int64_t>, std::optional<std::int64_t>, const QString&)>;

    TextKeyboard text_keyboard;
    DateTimePicker datetime_picker;
};

// The process-wide entry points (GUI thread only).
TouchInput& touch_input();

}  // namespace velquor
