#pragma once
// One tool call of the builder's AI model, answered on the run's Workspace. The agent loop reaches
// it through a callable it is given, so the loop itself never needs a Workspace.
#include <functional>
#include <string>
#include <vector>

#include "core/json.h"

namespace velquor::ai_builder {

class Workspace;

// What a tool call gives back: content is a text or a list of content blocks (a picture); is_error
// marks a failure the model can put right; finished is set by the tool "finish" only.
struct ToolResult {
    Json content;
    bool is_error = false;
    bool finished = false;
};

// Puts a question to the user and blocks until the answer (a text); empty when nobody can be asked.
using AskUser = std::function<std::string(const std::string& question, const std::vector<std::string>& options)>;

// Runs the tool `name` with the input map `inp`. Failures the model can fix come back as results
// with is_error; any other failure is raised to the caller.
ToolResult run_tool(Workspace& ws, const std::string& name, const Json& inp, const AskUser& ask_user = {});

}  // namespace velquor::ai_builder
