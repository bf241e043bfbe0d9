#pragma once
// A widget that must not leave Edit mode on a canvas that is only drawn (as a camera that would
// start capturing), and that a screen load may take over by id: it counts both.
#include <memory>
#include <string>

#include "hmi/widgets/base.h"
#include "hmi/widgets/widgets.h"

namespace velquor::test {

struct CaptureProbe : HMIWidget {
    static inline int run_mode_entries = 0;
    static inline int reattach_asked = 0;
    static constexpr const char* TYPE = "TestCaptureProbe";

    explicit CaptureProbe(QWidget* parent = nullptr) : HMIWidget(parent) {}
    std::string type_name() const override { return TYPE; }
    bool stays_in_edit_mode_for_pictures() const override { return true; }
    void set_edit_mode(bool value) override {
        if (!value) ++run_mode_entries;
        HMIWidget::set_edit_mode(value);
    }

    // Registers the type once and zeroes the counters.
    static void reset() {
        static const bool registered = [] {
            WIDGET_REGISTRY().add(WidgetType{TYPE, [] { return std::unique_ptr<HMIWidget>(new CaptureProbe()); },
                                             [](const std::string&) -> HMIWidget* {
                                                 ++reattach_asked;
                                                 return nullptr;
                                             },
                                             [](QWidget* parent) { return std::unique_ptr<HMIWidget>(new CaptureProbe(parent)); }});
            return true;
        }();
        (void)registered;
        run_mode_entries = 0;
        reattach_asked = 0;
    }
};

}  // namespace velquor::test
