/*
 * Moves widget records between canvases as JSON text stored on the system clipboard under a
 * private MIME type. Writing also fills the shared HMIWidget::_clipboard, which reading returns
 * when the system clipboard has no usable array. Records read from outside are filtered one by one
 * before a paste sees them.
 */
#include "hmi/widgets/clipboard.h"

#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include "core/json_codec.h"
#include "hmi/widgets/base.h"

namespace velquor {

void write_clipboard(const Json& widget_dicts) {
    if (!widget_dicts.is_array()) throw std::invalid_argument("write_clipboard: the records must be a JSON array");
    // Kept as given, without the filter that read_clipboard applies to the system clipboard's
    // elements.
    HMIWidget::_clipboard = widget_dicts;
    // json.dumps' defaults: one line, ", " and ": ", everything beyond ASCII escaped.
    const std::string text = json_dumps(widget_dicts);
    auto* mime = new QMimeData();
    mime->setData(QString::fromLatin1(HMIWidget::CLIPBOARD_MIME),
                  QByteArray(text.data(), static_cast<qsizetype>(text.size())));
    // The clipboard takes ownership of the QMimeData, so it must not be deleted here.
    QGuiApplication::clipboard()->setMimeData(mime);
}

bool is_pasteable_record(const Json& element) {
    if (!element.is_object()) return false;
    const auto type = element.find("type");
    if (type == element.end() || !type->is_string()) return false;
    return !base_record_problem(element).has_value();
}

std::optional<Json> read_clipboard() {
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    const QString format = QString::fromLatin1(HMIWidget::CLIPBOARD_MIME);
    if (mime && mime->hasFormat(format)) {
        const QByteArray bytes = mime->data(format);
        try {
            // The reader rejects bytes that are not UTF-8 as well as text that is not JSON.
            const Json value = json_loads(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
            if (value.is_array()) {
                Json records = Json::array();
                for (const Json& element : value)
                    if (is_pasteable_record(element)) records.push_back(element);
                // An array with no pasteable element comes back as an empty array, not as the
                // in-process copy; only a payload that fails to parse or is no array falls
                // through.
                return records;
            }
        } catch (const std::exception&) {
            // Not a payload of ours after all: fall back to the in-process copy.
        }
    }
    return HMIWidget::_clipboard;
}

bool clipboard_has_widgets() {
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    if (mime && mime->hasFormat(QString::fromLatin1(HMIWidget::CLIPBOARD_MIME))) return true;
    return HMIWidget::_clipboard.has_value() && !HMIWidget::_clipboard->empty();
}

}  // namespace velquor
