#include "hmi/widgets/touch_input_seam.h"

namespace velquor {

TouchInput& touch_input() {
    static TouchInput entry_points;
    return entry_points;
}

QString clean_text_paste(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    const auto is_break = [](QChar c) { return c == u'\r' || c == u'\n'; };
    while (begin < end && is_break(text[begin])) ++begin;
    while (end > begin && is_break(text[end - 1])) --end;
    QString out = text.mid(begin, end - begin);
    out.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    out.replace(u'\n', u' ');
    out.replace(u'\r', u' ');
    out.replace(u'\t', u' ');
    return out;
}

}  // namespace velquor
