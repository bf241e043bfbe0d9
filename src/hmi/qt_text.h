#pragma once
// The one place where UTF-8 std::string and QString meet.
#include <string>
#include <string_view>

#include <QString>

namespace velquor {

inline QString to_qstring(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
inline std::string to_std(const QString& s) {
    const QByteArray b = s.toUtf8();
    return std::string(b.constData(), static_cast<std::size_t>(b.size()));
}

}  // namespace velquor
