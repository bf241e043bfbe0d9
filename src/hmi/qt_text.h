#pragma once
// The one place where UTF-8 std::string and QString meet.
#include <string>
#include <string_view>

#include <QString>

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
// What a field that was filled with shown_name(stored) now names: `stored` while it still shows
// that (trimmed), else what was typed.
inline std::string field_name(const QString& text, std::string_view stored) {
    const QString typed = text.trimmed();
    if (typed == shown_name(stored).trimmed()) return std::string(stored);
    return to_std(typed);
}

}  // namespace velquor
