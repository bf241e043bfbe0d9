/*
 * Sends each question for the operator to one process-wide provider pointer, or to a Qt input
 * dialog while that pointer is null. The pointer is read anew on each call, so a provider set or
 * removed takes effect from the next question. The plain number dialog loops until it has a finite
 * number, a blank entry or a cancel; the plain text dialog asks once.
 */
#include "hmi/widgets/touch_entry_seam.h"

#include <algorithm>
#include <cmath>

#include <QInputDialog>
#include <QLineEdit>

#include "core/tag_value.h"
#include "hmi/qt_text.h"
#include "hmi/widgets/display_support.h"
#include "hmi/whole_text.h"

namespace velquor {
namespace {

// Nothing here deletes it, so a provider must be replaced or set to nullptr before it is
// destroyed; otherwise the next question calls through a dangling pointer.
TouchEntryProvider* g_provider = nullptr;

}  // namespace

TouchEntryProvider* touch_entry_provider() { return g_provider; }
void set_touch_entry_provider(TouchEntryProvider* provider) { g_provider = provider; }

std::optional<double> ask_number(QWidget* parent, const NumericEntryRequest& request) {
    if (g_provider) return g_provider->get_value(parent, request);
    return plain_number_dialog(parent, request);
}

std::optional<QString> ask_text(QWidget* parent, const TextEntryRequest& request) {
    if (g_provider) return g_provider->get_text(parent, request);
    return plain_text_dialog(parent, request);
}

std::optional<double> plain_number_dialog(QWidget* parent, const NumericEntryRequest& request) {
    QString prompt = QStringLiteral("Current: ") + to_qstring(format_fixed(request.current, request.decimals));
    prompt += QStringLiteral("\nRange: ") + to_qstring(format_fixed(request.minimum, request.decimals)) +
              QStringLiteral(" .. ") + to_qstring(format_fixed(request.maximum, request.decimals));
    if (!request.units.isEmpty()) prompt += QStringLiteral(" ") + request.units;
    // A request for -1 decimals counts as 0 here, so the prompt sentence and the rounding of the
    // result use the same digit count.
    const long long decimals = std::clamp<long long>(request.decimals, 0, 17);
    prompt += decimals == 0 ? QStringLiteral("\nEntries are rounded to whole numbers.")
                            : QStringLiteral("\nEntries are rounded to %1 decimal places.").arg(decimals);
    QString entry = request.initial;
    // A rejected entry becomes the starting text of the next round, so the operator can correct it
    // instead of typing it again.
    for (;;) {
        bool ok = false;
        entry = QInputDialog::getText(parent, request.title, prompt, QLineEdit::Normal, entry, &ok);
        if (!ok || entry.trimmed().isEmpty()) return std::nullopt;
        if (const std::optional<double> v = float_from_text(to_std(entry)); v && std::isfinite(*v))
            return rounded_as_shown(*v, decimals);
    }
}

std::optional<QString> plain_text_dialog(QWidget* parent, const TextEntryRequest& request) {
    QString start = request.current;
    // A password request does not start from the current text, even with nothing pre-filled: the
    // field then opens empty instead of holding the stored text.
    if (!request.initial.isEmpty() || request.password) start = request.initial;
    QInputDialog dialog(parent);
    dialog.setWindowTitle(request.title);
    dialog.setLabelText(request.title);
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setTextEchoMode(request.password ? QLineEdit::Password : QLineEdit::Normal);
    // QInputDialog offers no accessor for its line edit, so it is looked up among the children,
    // after text mode is chosen so that the edit exists.
    for (QLineEdit* edit : dialog.findChildren<QLineEdit*>()) take_whole_texts(edit);
    dialog.setTextValue(start);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.textValue();
}

}  // namespace velquor
