#pragma once
// The AI chat panel beside a ladder routine. The AI proposes the routine's whole rung list and
// the internal tags it needs; a list reaches the routine only after the rung check accepted it,
// and every applied list can be undone, newest first. The chat, the requests and the tool loop
// are the routine editor's panel's.
#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "hmi/logic_ui/logic_ai_panel.h"

class QPushButton;

namespace velquor {

// What the host of the panel (the designer window) supplies.
struct LadderAiHooks {
    // The routine as it is now; null (or an empty map) is an empty routine.
    std::function<const Json*()> get_routine;
    // Makes the list the routine's rungs and rebuilds the canvas, as a hand edit would.
    std::function<void(const Json& rungs)> apply_rungs;
    // Adds new tag entries, skipping taken names, and returns the names it added; absent: the
    // host cannot create tags.
    std::function<std::vector<std::string>(const Json& entries)> add_tags;
    std::function<Json()> tag_source;
};

// The data types the AI may give a new tag, sorted.
inline constexpr std::array<std::string_view, 5> NEW_TAG_TYPES = {"BOOL", "DINT", "INT", "REAL", "STRING"};

// The ladder system prompt for a routine, the project's tags and the user's last message.
std::string ladder_system_prompt(const Json& routine, const Json& tags, const std::string& last_user_message);

class LadderAiPanel : public LogicAiPanel {
    Q_OBJECT
public:
    // The prompt with the slots {routine_name}, {rungs_json} and {tag_block}.
    static const std::string_view SYSTEM_TEMPLATE;
    // set_ladder_rungs, then create_tags.
    static const Json& LADDER_TOOLS();

    explicit LadderAiPanel(LadderAiHooks hooks, QWidget* parent = nullptr);

    std::string build_system_prompt() override;

    ToolOutcome tool_set_rungs(const Json& inp);
    ToolOutcome tool_create_tags(const Json& inp);
    // Puts back the rungs from before the newest applied change.
    void undo();

    QPushButton* undo_button() const { return _undo_btn; }
    // The rung lists from before each applied change, newest last.
    const std::vector<Json>& undo_stack() const { return _undo_stack; }

protected:
    ToolOutcome dispatch_tool(const std::string& name, const Json& inp) override;

private:
    Json tags() const;
    // The live routine, or an empty map.
    const Json& routine() const;

    LadderAiHooks _ladder;
    std::vector<Json> _undo_stack;
    QPushButton* _undo_btn = nullptr;
};

}  // namespace velquor
