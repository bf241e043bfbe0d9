#pragma once
// The fake external compiler of fake_compiler.sh as a build environment; fake_options say what
// it prints, records and returns.
#include <set>
#include <string>
#include <vector>

#include "deploy/runtime_builder.h"

namespace velquor::test {

class FakeCompiler : public deploy::BuildEnvironment {
public:
    std::string script = std::string(VELQUOR_SOURCE_DIR) + "/tests/peers/fake_compiler.sh";
    std::set<std::string> missing;
    std::vector<std::string> fake_options;  // what the fake prints, records and returns

    std::string name() const override { return "FakeCC"; }
    std::string executable() const override { return "/opt/fakecc/bin/fakecc"; }
    bool has_library(const std::string& id) const override { return missing.count(id) == 0; }
    std::string install_command() const override { return "install -r build_requirements.txt"; }
    std::string search_path_variable() const override { return "CMAKE_PREFIX_PATH"; }
    std::vector<std::string> compiler_command(const deploy::CompileRequest& r) const override {
        std::vector<std::string> cmd{"/bin/sh", script};
        cmd.insert(cmd.end(), fake_options.begin(), fake_options.end());
        cmd.insert(cmd.end(), {"--standalone", "--company=" + r.company_name, "--product=" + r.product_name,
                               "--version=" + r.version, "--icon=" + r.icon.string(),
                               "--output-dir=" + r.out_dir.string(), r.entry_script.string()});
        return cmd;
    }
};

}  // namespace velquor::test
