#include "vision_api/vision_module.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <filesystem>
#include <mutex>

#include "core/error_log.h"
#include "core/file_trust.h"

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

#ifdef _WIN32
constexpr const char* MODULE_FILE = "velquor_vision_module.dll";

std::filesystem::path program_file() {
    char buffer[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, buffer, MAX_PATH);
    return n > 0 && n < MAX_PATH ? std::filesystem::path(std::string(buffer, n)) : std::filesystem::path();
}

void* open_library(const std::string& path, std::string& refusal, std::string& why) {
    refusal = module_refusal(path);
    if (!refusal.empty()) return nullptr;
    HMODULE h = LoadLibraryA(path.c_str());
    if (!h) why = path + " could not be opened (error " + std::to_string(GetLastError()) + ")";
    return reinterpret_cast<void*>(h);
}

void* entry_of(void* handle) {
    return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(handle), "velquor_vision_module"));
}
#else
constexpr const char* MODULE_FILE = "velquor_vision_module.so";

std::filesystem::path program_file() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : exe;
}

void* open_library(const std::string& path, std::string& refusal, std::string& why) {
    return load_checked_module(path, refusal, why);
}

void* entry_of(void* handle) { return dlsym(handle, "velquor_vision_module"); }
#endif

// The module beside the program first (a runtime folder carries it there), else the one this
// tree built.
std::vector<std::string> usual_paths() {
    std::vector<std::string> out;
    const std::filesystem::path exe = program_file();
    if (!exe.empty()) out.push_back((exe.parent_path() / MODULE_FILE).string());
#ifdef VELQUOR_VISION_MODULE
    out.emplace_back(VELQUOR_VISION_MODULE);
#endif
    return out;
}

VisionModule* open_module(const std::vector<std::string>& paths, std::string& failure) {
    failure = std::string(MODULE_FILE) + " was not found";
    for (const std::string& path : paths) {
        std::error_code ec;
        if (!std::filesystem::exists(path, ec)) continue;
        // Refused before it is opened: a module someone else could have written runs nothing,
        // not even its constructors; and what is loaded is what was checked.
        // Once open the module stays: frames, sources and errors it made may outlive any caller.
        std::string unsafe;
        void* handle = open_library(path, unsafe, failure);
        if (!unsafe.empty()) {
            failure = path + " is refused (" + unsafe + ")";
            root_logger().warning("The camera's image module {} is refused ({}): not opened", path, unsafe);
            continue;
        }
        if (!handle) continue;
        if (void* f = entry_of(handle)) {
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
