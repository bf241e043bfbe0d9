/*
 * Connects the widgets' entry requests to the touch dialogs. Installation registers one provider
 * object for numbers and texts and one function for dates and times; from then on each request
 * runs its dialog modally and hands back the result. Number and text entries report a cancel as an
 * empty optional, the date and time entry as a false flag beside the current value.
 */
#include "hmi/run_mode/touch_entry_dialogs.h"

#include "core/error_log.h"
#include "hmi/qt_text.h"
#include "hmi/run_mode/datetime_picker.h"
#include "hmi/run_mode/numeric_keypad.h"
#include "hmi/run_mode/text_keyboard_dialog.h"
#include "hmi/widgets/touch_entry_seam.h"
#include "hmi/widgets/touch_input_seam.h"

namespace velquor {
namespace {

class TouchEntryDialogs : public TouchEntryProvider {
public:
    std::optional<double> get_value(QWidget* parent, const NumericEntryRequest& r) override {
        const auto [v, ok] = NumericKeypadDialog::get_value(parent, r.title, r.current, r.decimals, r.minimum,
                                                            r.maximum, r.units, r.initial);
        // On a cancel the keypad's value is dropped, so the caller can't mistake it for a new
        // entry.
        if (!ok) return std::nullopt;
        return v;
    }
    std::optional<QString> get_text(QWidget* parent, const TextEntryRequest& r) override {
        auto [text, ok] = TextKeyboardDialog::get_text(parent, r.title, r.current, r.initial, r.password);
        if (!ok) return std::nullopt;
        return text;
    }
};

DateTimeEntryResult pick_date_time(QWidget* parent, const QString& title, std::optional<std::int64_t> current,
                                   const std::string& mode, const std::string& date_format,
                                   const std::string& time_format, std::optional<std::int64_t> earliest,
                                   std::optional<std::int64_t> latest, const QString& initial) {
    try {
        const auto [v, ok] =
            DateTimePickerDialog::get_value(parent, title, current, to_qstring(mode), to_qstring(date_format),
                                            to_qstring(time_format), earliest, latest, initial);
        return {v, ok};
    } catch (const datetime_value::DateTimeError& e) {
        // A limit beyond years 1 to 9999 (a bare millisecond number as the widget's minimum).
        get_logger("widgets").warning("Date/Time Entry \"{}\": {}; nothing written", to_std(title), e.what());
        // Gives the caller the same kind of answer as a cancelled picker, so a failing limit
        // changes no value and no exception leaves this function.
        return {current, false};
    }
}

}  // namespace

void install_touch_entry_dialogs() {
    // Static, because its address is handed out below and must stay valid after this function
    // returns.
    static TouchEntryDialogs provider;
    set_touch_entry_provider(&provider);
    touch_input().datetime_picker = &pick_date_time;
}

}  // namespace velquor
