/*
 * Gives build tests a throwaway source tree, settings that point the builder at a fake compiler,
 * and a fake installer tool reached through a PATH value. Both fakes work inside the tree's
 * workspace, so the BuildTree has to outlive the settings and the FakeIscc made from it.
 */
#pragma once
// A source tree in a temporary workspace and the fake external compiler of tests/peers as its
// build environment.
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "deploy/runtime_builder.h"
#include "peers/fake_compiler.h"

#include "support/temp_dir.h"

namespace velquor::test {

// Declaration order matters: root is derived from workspace, which must be constructed first and
// is destroyed after it.
struct BuildTree {
    TempDir workspace;
    std::filesystem::path root = workspace / "velquor";
    std::shared_ptr<FakeCompiler> compiler = std::make_shared<FakeCompiler>();
    std::ostringstream out;

    BuildTree() {
        namespace fs = std::filesystem;
        const fs::path source(VELQUOR_SOURCE_DIR);
        write_file(root / "src" / "run_runtime.cpp", "int main() {}\n");
        write_file(root / "src" / "main.cpp", "int main() {}\n");
        fs::create_directories(root / "branding");
        fs::copy_file(source / "branding" / "velquor.ico", root / "branding" / "velquor.ico");
        // Set after the copy, since copying gives the new file a current time. The age makes a
        // preserved timestamp distinguishable from a fresh one.
        fs::last_write_time(root / "branding" / "velquor.ico", fs::file_time_type::clock::now() - std::chrono::hours(50));
        write_file(root / "HELP.md", "# Help\n");
        write_file(root / "tools" / "Project_Brief" / "Project_Brief_Builder.html", "<html></html>\n");
        write_file(root / "docs" / "manual.md", "manual\n");
        write_file(root / "docs" / "__pycache__" / "x.pyc", "cache");
        fs::copy(source / "installer", root / "installer", fs::copy_options::recursive);
        fs::copy(source / "runtime_dist_assets", root / "runtime_dist_assets", fs::copy_options::recursive);
        fs::copy_file(source / deploy::RUNTIME_PACKAGES_FILE, root / deploy::RUNTIME_PACKAGES_FILE);
    }

    deploy::BuildSettings settings() {
        deploy::BuildSettings s;
        // The compiler is shared, not cloned, so a test can reach the same object through the tree
        // while a build uses it.
        s.environment = compiler;
        s.build_tree = VELQUOR_BUILD_TREE;
        s.cmake = VELQUOR_CMAKE_COMMAND;
        // A plain pointer to this tree's stream: output from all settings made here gathers in the
        // one buffer.
        s.out = &out;
        return s;
    }
    std::filesystem::path dist() const { return root / "dist"; }
};

// A folder holding only the fake ISCC, as "iscc", and a PATH that puts it first.
struct FakeIscc {
    std::filesystem::path bin;
    std::filesystem::path record;
    // Only a string for the test to pass on; the process's own PATH is left as it is.
    std::string path_value;
    explicit FakeIscc(const BuildTree& t) : bin(t.workspace / "iscc_bin"), record(t.workspace / "iscc_args.txt") {
        namespace fs = std::filesystem;
        fs::create_directories(bin);
        fs::copy_file(fs::path(VELQUOR_SOURCE_DIR) / "tests" / "peers" / "fake_iscc.sh", bin / "iscc");
        // The script needs its execute bit to be started by name.
        fs::permissions(bin / "iscc", fs::perms::owner_all);
        const char* path = std::getenv("PATH");
        // With PATH=/usr/bin this gives "<bin>:/usr/bin", so a lookup of iscc meets the fake
        // first. An unset PATH counts as empty, because a string cannot be built from null.
        path_value = bin.string() + ":" + (path ? path : "");
    }
};

// The text of what fn throws.
inline std::string error_of(const std::function<void()>& fn) {
    // Exceptions not derived from std::exception pass through to the caller.
    try {
        fn();
    } catch (const std::exception& e) {
        return e.what();
    }
    // A marker instead of empty text, so that a missing error shows up clearly in a failed
    // comparison.
    return "<no error>";
}

}  // namespace velquor::test
