#pragma once
// The one place where UTF-8 std::string and QString meet.
#include <string>
#include <string_view>

#include <QString>
#include <QVariant>

#include "core/name_characters.h"

namespace velquor {

inline QString to_qstring(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
inline std::string to_std(const QString& s) {
    const QByteArray b = s.toUtf8();
    return std::string(b.constData(), static_cast<std::size_t>(b.size()));
}

// A stored name as every dialog shows it, as the tag panel does: each character that would make
// it show as another name (a right-to-left override, a zero-width space) written as its escape.
inline QString shown_name(std::string_view name) { return to_qstring(visible_name(name)); }
// What the text of a field that showed `stored` names: what is left of the shown text as shown
// names the stored characters it showed, and whatever the user typed or changed is the user's
// own text, taken as typed (name_from_edit). A backslash typed over a shown escape, or over a
// shown doubled backslash, is no escape to read back.
inline std::string typed_name(const QString& typed, std::string_view stored) {
    return name_from_edit(to_std(typed), stored);
}
// What a field that was filled with shown_name(stored) now names: `stored` while it still shows
// that (trimmed), else what was typed (typed_name): "2" typed after the shown "Trail\\" names
// "Trail\2", the stored name and a "2"; "Dir\x\u0041" typed over any name is taken as typed. A
// field that showed no name holds only what was typed, taken as typed.
inline std::string field_name(const QString& text, std::string_view stored) {
    const QString typed = text.trimmed();
    if (typed == shown_name(stored).trimmed()) return std::string(stored);
    return typed_name(typed, stored);
}

// A line edit or a table cell that shows a stored name: the text as shown_name gives it, the
// stored name kept beside it (a QObject property, an item's STORED_NAME_ROLE), so that while the
// text is unchanged it names the stored name and not the escapes shown.
inline constexpr int STORED_NAME_ROLE = Qt::UserRole + 90;
template <class Edit> void show_stored_name(Edit& e, std::string_view stored) {
    if constexpr (requires { e.setProperty("", QVariant()); }) e.setProperty("stored_name", to_qstring(stored));
    else e.setData(STORED_NAME_ROLE, to_qstring(stored));
    e.setText(shown_name(stored));
}
// What the text names: the stored name while the text shows it, else the text (`trimmed`: both
// taken trimmed, as field_name does).
template <class Edit> std::string name_shown_in(const Edit& e, bool trimmed = false) {
    std::string stored;
    if constexpr (requires { e.property(""); }) stored = to_std(e.property("stored_name").toString());
    else stored = to_std(e.data(STORED_NAME_ROLE).toString());
    if (trimmed) return field_name(e.text(), stored);
    if (e.text() == shown_name(stored)) return stored;
    return typed_name(e.text(), stored);
}

}  // namespace velquor
