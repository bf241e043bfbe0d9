#include "vision_api/vision_module.h"

#include <dlfcn.h>

#include <filesystem>
#include <mutex>

#include "core/error_log.h"

namespace velquor::vision {

namespace {

using ModuleEntry = VisionModule* (*)();

struct Loader {
    std::mutex mutex;
    std::vector<std::string> paths;  // empty = the usual places
    VisionModule* module = nullptr;
    std::string failure;  // why the last look failed; empty before the first
};

Loader& loader() {
    static Loader* l = new Loader;  // never destroyed: cameras may still stop during exit
    return *l;
}

// The module beside the program first (a runtime folder carries it there), else the one this
// tree built.
std::vector<std::string> usual_paths() {
    std::vector<std::string> out;
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) out.push_back((exe.parent_path() / "velquor_vision_module.so").string());
#ifdef VELQUOR_VISION_MODULE
    out.emplace_back(VELQUOR_VISION_MODULE);
#endif
    return out;
}

VisionModule* open_module(const std::vector<std::string>& paths, std::string& failure) {
    failure = "velquor_vision_module.so was not found";
    for (const std::string& path : paths) {
        std::error_code ec;
        if (!std::filesystem::exists(path, ec)) continue;
        // Once open the module stays: frames, sources and errors it made may outlive any caller.
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* why = dlerror();
            failure = why ? why : path + " could not be opened";
            continue;
        }
        if (void* f = dlsym(handle, "velquor_vision_module")) {
            if (VisionModule* m = reinterpret_cast<ModuleEntry>(f)()) return m;
            failure = path + ": the module did not start";
        } else {
            failure = path + ": not a vision module";
        }
    }
    return nullptr;
}

}  // namespace

VisionModule& vision_module() {
    Loader& l = loader();
    std::lock_guard lock(l.mutex);
    if (l.module) return *l.module;
    if (l.failure.empty()) {
        l.module = open_module(l.paths.empty() ? usual_paths() : l.paths, l.failure);
        if (l.module) return *l.module;
        root_logger().error("Camera vision is not available: {}", l.failure);
    }
    throw VisionModuleMissing("The camera's image module is not available (" + l.failure + ")");
}

bool vision_module_available() noexcept {
    try {
        vision_module();
        return true;
    } catch (...) {
        return false;
    }
}

void set_vision_module_paths_for_testing(std::vector<std::string> paths) {
    Loader& l = loader();
    std::lock_guard lock(l.mutex);
    l.paths = std::move(paths);
    l.module = nullptr;
    l.failure.clear();
}

}  // namespace velquor::vision
