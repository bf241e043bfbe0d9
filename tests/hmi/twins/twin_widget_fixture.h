#pragma once
// A window that plays the twin engine's host for the twin widgets, and prompts that record what
// the reset sequence asked.
#include <QEvent>
#include <QImage>
#include <QWidget>

#include <cstdlib>

#include <memory>
#include <string>
#include <vector>

#include "core/json.h"
#include "hmi/twins/twin_base.h"
#include "hmi/twins/twin_host.h"

namespace velquor::test {

class TwinHostWindow : public QWidget, public TwinHost {
public:
    Json store = Json::object();
    std::map<std::string, std::string> paths;
    std::shared_ptr<ScanMap<Json>> twins = std::make_shared<ScanMap<Json>>();
    std::vector<std::string> resets;
    bool reset_result = true;
    mutable int lookups = 0;

    const Json* twin_entry(const std::string& id) const override {
        ++lookups;
        const auto it = store.find(id);
        return it == store.end() ? nullptr : &*it;
    }
    bool reset_twin_baseline(const std::string& id, const std::string& label) override {
        resets.push_back(id + "|" + label);
        if (reset_result) store[id] = Json::object();
        return reset_result;
    }
    std::shared_ptr<const ScanMap<Json>> scan_digital_twins() override { return twins; }
    std::string twin_resolved_path(const std::string& id) const override {
        const auto it = paths.find(id);
        return it == paths.end() ? std::string() : it->second;
    }
};

class TwinPromptLog : public TwinPrompts {
public:
    TwinPromptLog() { set_twin_prompts(this); }
    ~TwinPromptLog() override { set_twin_prompts(nullptr); }
    struct Seen {
        std::string kind, title, text;
        QWidget* parent;
    };
    std::vector<Seen> seen;
    bool answer = true;
    void warning(QWidget* parent, const std::string& title, const std::string& text) override {
        seen.push_back({"warning", title, text, parent});
    }
    bool question(QWidget* parent, const std::string& title, const std::string& text) override {
        seen.push_back({"question", title, text, parent});
        return answer;
    }
};

inline QColor pixel(QWidget* w, int x, int y) { return w->grab().toImage().pixelColor(x, y); }

// Sum of the channel differences.
inline int colour_distance(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}
// The row of column x, within [y0, y1], whose pixel is closest to `c` (antialiased lines cover two).
inline int closest_row(const QImage& img, int x, int y0, int y1, const QColor& c) {
    int best = y0;
    for (int y = y0; y <= y1; ++y)
        if (colour_distance(img.pixelColor(x, y), c) < colour_distance(img.pixelColor(x, best), c)) best = y;
    return best;
}

}  // namespace velquor::test
