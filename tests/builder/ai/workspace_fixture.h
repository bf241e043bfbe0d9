#pragma once
// The workspace tests' small project (Main calling Output_Program over STATUS, INPUTS and OUTPUTS
// groups, a device "Press 1", one screen and one master) and python3's json module as the
// reference for the texts the workspace writes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/json_codec.h"
#include "builder/ai/workspace.h"
#include "support/json_peer.h"
#include "support/python_peer.h"
#include "support/temp_dir.h"

namespace velquor::ai_builder_test {

using ai_builder::Workspace;

inline Json fixture_project() {
    return read_json_file(VELQUOR_SOURCE_DIR "/tests/builder/ai/data/project.hmi");
}

// json.dumps(json.loads(text), **kwargs) in python3; `kwargs` is Python source ("indent=1").
inline std::string python_dumps(const std::string& text, const std::string& kwargs) {
    test::TempDir dir;
    const auto file = dir.path() / "in.json";
    test::write_text(file, text);
    const std::string script =
        "import json,sys\n"
        "sys.stdout.write(json.dumps(json.load(open(sys.argv[1], encoding='utf-8')), " +
        kwargs + "))\n";
    const auto py = dir.path() / "dump.py";
    test::write_text(py, script);
    return test::run_python_script(py.string(), {file.string()});
}

// The compact text a tool result travels as: json.dumps(value) with Python's defaults.
inline std::string tool_text(const Json& value) { return json_dumps(value, DumpOptions{}); }

// The sections an edit may touch, as one text, to compare before and after byte for byte.
inline std::string edited_sections(const Workspace& ws) {
    return json_dumps(ws.p.at("tags")) + "\n" + json_dumps(ws.p.at("logic_udt_defs"));
}

// Every test works on a workspace over a copy of the fixture and checks at the end that the
// caller's document was never touched.
class WorkspaceTest : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_EQ(json_dumps(caller), json_dumps(original)) << "the caller's project changed"; }

    const Json original = fixture_project();
    Json caller = original;
    Workspace ws{caller};
};

}  // namespace velquor::ai_builder_test
