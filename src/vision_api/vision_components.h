#pragma once
// Errors of the vision functions and the check of the image, OCR and barcode components.
//
// Callers tell three kinds apart: a component that is not available (VisionComponentMissing),
// the OCR engine program that cannot be found (OcrEngineNotFound), and every other failure
// (VisionError, the base of both).
#include <stdexcept>
#include <string>

namespace velquor::vision {

enum class VisionComponent { OpenCV, Tesseract, ZBar };

// The name shown to users, such as "Tesseract OCR".
const char* component_name(VisionComponent component);

class VisionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class VisionComponentMissing : public VisionError {
public:
    explicit VisionComponentMissing(VisionComponent component);
    VisionComponent component() const noexcept { return _component; }

private:
    VisionComponent _component;
};

class OcrEngineNotFound : public VisionError {
public:
    using VisionError::VisionError;
};

// Throws VisionComponentMissing when the component is not available. All three are linked into
// this build, so only the override below makes one absent.
void require_component(VisionComponent component);

// Tests only: makes a component report itself absent (or present again).
void set_component_absent_for_testing(VisionComponent component, bool absent);

}  // namespace velquor::vision
