#pragma once
// The touch date/time picker the date/time entry opens in Run mode, registered here at start-up
// (install_touch_entry_dialogs); while it is empty the widget opens nothing and writes nothing.
// Numbers and texts are asked through touch_entry_seam.h, which falls back to plain dialogs.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <QString>

class QWidget;

namespace velquor {

struct DateTimeEntryResult {
    std::optional<std::int64_t> value;
    bool accepted = false;
};

struct TouchInput {
    // Modal picker: parent, title, current value, mode, date and time format keys, earliest and
    // latest limit, initial typed text.
    using DateTimePicker = std::function<DateTimeEntryResult(
        QWidget*, const QString&, std::optional<std::int64_t>, const std::string&, const std::string&,
        const std::string&, std::optional<std::int64_t>, std::optional<std::int64_t>, const QString&)>;

    DateTimePicker datetime_picker;
};

// The process-wide entry points (GUI thread only).
TouchInput& touch_input();

}  // namespace velquor
