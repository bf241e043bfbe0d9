#pragma once
// Where the widgets ask the operator for a number or a text in Run mode. The touch dialogs (the
// numeric keypad and the on-screen keyboard) register here at start-up
// (install_touch_entry_dialogs); when none is registered, a plain Qt input dialog asks instead.
#include <optional>

#include <QString>

class QWidget;

namespace velquor {

struct NumericEntryRequest {
    QString title;
    double current = 0.0;   // shown as the present value, with `decimals` digits
    long long decimals = 2;
    double minimum = 0.0;   // the range shown to the operator; the caller clamps, not the dialog
    double maximum = 100.0;
    QString units;
    QString initial;        // pre-filled entry (a typed or pasted text); empty starts blank
};

struct TextEntryRequest {
    QString title;
    QString current;
    QString initial;        // replaces the current text as the starting entry when not empty
    bool password = false;
};

class TouchEntryProvider {
public:
    virtual ~TouchEntryProvider() = default;
    // The confirmed number, or nullopt when the operator cancelled or confirmed an empty entry.
    virtual std::optional<double> get_value(QWidget* parent, const NumericEntryRequest& request) = 0;
    // The confirmed text exactly as entered (possibly empty), or nullopt on cancel.
    virtual std::optional<QString> get_text(QWidget* parent, const TextEntryRequest& request) = 0;
};

// The registered provider (not owned), or nullptr. Registering nullptr restores the fallback.
TouchEntryProvider* touch_entry_provider();
void set_touch_entry_provider(TouchEntryProvider* provider);

// What the widgets call: the registered provider, else the plain dialogs below.
std::optional<double> ask_number(QWidget* parent, const NumericEntryRequest& request);
std::optional<QString> ask_text(QWidget* parent, const TextEntryRequest& request);

// The fallback dialogs. The number dialog asks again while the entry is not a number.
std::optional<double> plain_number_dialog(QWidget* parent, const NumericEntryRequest& request);
std::optional<QString> plain_text_dialog(QWidget* parent, const TextEntryRequest& request);

}  // namespace velquor
