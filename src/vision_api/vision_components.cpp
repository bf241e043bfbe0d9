/*
 * Names the vision components and throws when one is marked absent. The marks start false; the
 * test override writes them and require_component reads them. They are atomic, so both may run on
 * different threads.
 */
#include "vision_api/vision_components.h"

#include <atomic>

namespace velquor::vision {

namespace {

std::atomic<bool> absent_flags[3] = {false, false, false};

// The enumerator's value is the index, so a new component needs another array element.
std::atomic<bool>& absent_flag(VisionComponent component) { return absent_flags[static_cast<int>(component)]; }

}  // namespace

const char* component_name(VisionComponent component) {
    switch (component) {
        case VisionComponent::OpenCV: return "OpenCV";
        case VisionComponent::Tesseract: return "Tesseract OCR";
        case VisionComponent::ZBar: return "ZBar";
    }
    // Reached only by a value outside the enumeration.
    return "vision component";
}

VisionComponentMissing::VisionComponentMissing(VisionComponent component)
    : VisionError(std::string(component_name(component)) + " is not installed"), _component(component) {}

void require_component(VisionComponent component) {
    if (absent_flag(component).load()) throw VisionComponentMissing(component);
}

void set_component_absent_for_testing(VisionComponent component, bool absent) { absent_flag(component).store(absent); }

}  // namespace velquor::vision
