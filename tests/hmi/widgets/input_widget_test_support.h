#pragma once
// Fixtures for the operator input widgets: a shown test canvas that hosts one widget, and a
// recorder of its write_tag signal that can play the host's part of coercing the value to the
// tag's type and echoing it back through receive_tag before the emit returns.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <QApplication>

#include "core/json.h"
#include "core/tag_value.h"
#include "hmi/qt_text.h"
#include "widget_test_support.h"

namespace velquor::test {

struct Write {
    std::string tag;
    Json value;
    bool operator==(const Write&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Write& w) { return os << w.tag << "=" << w.value.dump(); }

// The host's conversion as far as these tests need it: BOOL, INT, REAL and STRING tags.
inline Json coerce_for_test(const std::string& data_type, const Json& v) {
    if (data_type == "BOOL") {
        if (v.is_string()) {
            const std::string t = lower_ascii(std::string(strip_ascii(v.get<std::string>())));
            return t == "1" || t == "true" || t == "on";
        }
        return is_truthy(v);
    }
    if (data_type == "INT") {
        if (auto n = value_to_int(v)) return *n;
        if (v.is_string())
            if (auto f = float_from_text(v.get<std::string>())) return static_cast<std::int64_t>(*f);
        return v;
    }
    if (data_type == "REAL") {
        if (v.is_number()) return v.get<double>();
        if (v.is_string())
            if (auto f = float_from_text(v.get<std::string>())) return *f;
        return v;
    }
    if (data_type == "STRING") return value_to_text(v);
    return v;
}

template <class W> class WriteLog {
public:
    // types: tag name to data type; a write to a listed tag is coerced and echoed to the widget.
    explicit WriteLog(W* w, std::map<std::string, std::string> types = {}) : _types(std::move(types)) {
        QObject::connect(w, &W::write_tag, w, [this, w](const QString& tag, const Json& value) {
            const std::string name = to_std(tag);
            const auto it = _types.find(name);
            const Json stored = it == _types.end() ? value : coerce_for_test(it->second, value);
            writes.push_back({name, stored});
            if (it != _types.end()) w->receive_tag(name, stored);
        });
    }
    std::vector<Write> writes;

private:
    std::map<std::string, std::string> _types;
};

// A shown canvas holding one widget, in Run mode unless told otherwise.
template <class W> struct Hosted {
    TestCanvas canvas;
    W* w;
    explicit Hosted(bool edit = false, QSize size = QSize(600, 400)) {
        canvas.resize(size);
        w = canvas.add(new W, edit);
        canvas.show();
        QApplication::processEvents();
    }
};

}  // namespace velquor::test
