#pragma once
// Helpers of the value display widget tests: an operator entry that answers from a script, and
// pixel reading on a grab.
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QColor>
#include <QImage>
#include <QWidget>

#include "core/json.h"
#include "hmi/qt_text.h"
#include "hmi/widgets/touch_entry_seam.h"

namespace velquor::test {

// Registered for its lifetime; records every request and answers with the queued replies
// (nullopt = the operator cancelled).
class ScriptedEntry : public TouchEntryProvider {
public:
    ScriptedEntry() { set_touch_entry_provider(this); }
    ~ScriptedEntry() override { set_touch_entry_provider(nullptr); }
    ScriptedEntry(const ScriptedEntry&) = delete;
    ScriptedEntry& operator=(const ScriptedEntry&) = delete;

    std::deque<std::optional<double>> numbers;
    std::deque<std::optional<QString>> texts;
    std::vector<NumericEntryRequest> number_requests;
    std::vector<TextEntryRequest> text_requests;
    std::vector<QWidget*> parents;

    std::optional<double> get_value(QWidget* parent, const NumericEntryRequest& request) override {
        number_requests.push_back(request);
        parents.push_back(parent);
        if (numbers.empty()) return std::nullopt;
        auto v = numbers.front();
        numbers.pop_front();
        return v;
    }
    std::optional<QString> get_text(QWidget* parent, const TextEntryRequest& request) override {
        text_requests.push_back(request);
        parents.push_back(parent);
        if (texts.empty()) return std::nullopt;
        // Not copied as an optional: GCC then warns of a QString it cannot see initialised.
        const bool answered = texts.front().has_value();
        const QString text = answered ? *texts.front() : QString();
        texts.pop_front();
        if (!answered) return std::nullopt;
        return text;
    }
};

// An entry that deletes the widget that opened it (its parent) while it is open, as a screen
// switch by a tag could, and then answers.
class ClosingEntry : public TouchEntryProvider {
public:
    ClosingEntry() { set_touch_entry_provider(this); }
    ~ClosingEntry() override { set_touch_entry_provider(nullptr); }
    ClosingEntry(const ClosingEntry&) = delete;
    ClosingEntry& operator=(const ClosingEntry&) = delete;
    std::optional<double> get_value(QWidget* parent, const NumericEntryRequest&) override {
        delete parent;
        return 5.0;
    }
    std::optional<QString> get_text(QWidget* parent, const TextEntryRequest&) override {
        delete parent;
        return QStringLiteral("x");
    }
};

inline QImage grab_image(QWidget* w) { return w->grab().toImage().convertToFormat(QImage::Format_RGB32); }

inline QColor pixel_at(const QImage& img, int x, int y) { return QColor::fromRgb(img.pixel(x, y)); }

// True when the two colours differ by at most `tolerance` in each channel (antialiasing and
// gradients shift a few levels).
inline bool near_colour(const QColor& a, const QColor& b, int tolerance = 6) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// Pixels of the image within `tolerance` of the colour.
inline int count_near(const QImage& img, const QColor& c, int tolerance = 6) {
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (near_colour(QColor::fromRgb(img.pixel(x, y)), c, tolerance)) ++n;
    return n;
}

// Records write_tag emissions of a widget.
struct DisplayWriteLog {
    std::vector<std::pair<std::string, Json>> writes;
    template <class W> void watch(W* w) {
        QObject::connect(w, &W::write_tag, [this](const QString& tag, const Json& v) { writes.emplace_back(to_std(tag), v); });
    }
};

}  // namespace velquor::test
