/*
 * Keeps one viewer in a function-local static, empty from first use, which the setter replaces and
 * the getter exposes.
 */
#include "hmi/tags/cross_reference_view.h"

namespace velquor {

namespace {
CrossReferenceViewer& installed() {
    static CrossReferenceViewer viewer;
    return viewer;
}
}  // namespace

const CrossReferenceViewer& cross_reference_viewer() { return installed(); }

void set_cross_reference_viewer(CrossReferenceViewer viewer) { installed() = std::move(viewer); }

}  // namespace velquor
