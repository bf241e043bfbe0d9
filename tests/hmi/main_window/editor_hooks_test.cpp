// The callables the main window hands its editors and views: which window gets which, and that
// each acts on the project as it is when it is called.
#include "hmi/logic_ui/logic_editor_dialog.h"
#include "hmi/logic_ui/logic_routine_editor.h"
#include "hub_window_fixture.h"

// No namespace-wide using: the suite shares its name with the hooks' struct.
struct WindowEditorHooks : velquor::test::HubWindowTest {};

namespace {

using R = velquor::EditorHookSource::Receiver;

std::set<std::string> given(const velquor::WindowHooks& h) {
    std::set<std::string> out;
    const std::pair<const char*, bool> all[] = {
        {"tag_source", bool(h.tag_source)},
        {"add_tags", bool(h.add_tags)},
        {"remove_tags", bool(h.remove_tags)},
        {"rename_tags", bool(h.rename_tags)},
        {"set_tag_initial_value", bool(h.set_tag_initial_value)},
        {"live_tag_value", bool(h.live_tag_value)},
        {"find_tag_references", bool(h.find_tag_references)},
        {"jump_to_tag_reference", bool(h.jump_to_tag_reference)},
        {"udt_renamed", bool(h.udt_renamed)},
        {"device_source", bool(h.device_source)},
        {"function_blocks", bool(h.function_blocks)},
    };
    for (const auto& [name, set] : all)
        if (set) out.insert(name);
    return out;
}

}  // namespace

TEST_F(WindowEditorHooks, EachReceiverGetsExactlyItsHooks) {
    using namespace velquor;
    const std::set<std::string> tags{"tag_source", "add_tags", "remove_tags", "rename_tags", "set_tag_initial_value"};
    auto with = [](std::set<std::string> base, std::initializer_list<const char*> more) {
        for (const char* m : more) base.insert(m);
        return base;
    };
    const std::set<std::string> view{"tag_source", "live_tag_value", "find_tag_references", "jump_to_tag_reference"};
    const std::set<std::string> ladder{"tag_source", "add_tags", "find_tag_references", "jump_to_tag_reference"};
    const std::vector<std::pair<R, std::set<std::string>>> table{
        {R::LogicEditor,
         with(tags, {"live_tag_value", "find_tag_references", "jump_to_tag_reference", "udt_renamed", "device_source"})},
        {R::SequenceEditor, with(tags, {"live_tag_value", "function_blocks", "find_tag_references", "jump_to_tag_reference"})},
        {R::SequenceView, view},
        {R::LadderView, view},
        {R::RoutineView, view},
        {R::LadderEditor, ladder},
        {R::LadderManager, ladder},
        {R::TagPicker, {"tag_source"}},
    };
    for (const auto& [receiver, expected] : table) {
        SCOPED_TRACE(static_cast<int>(receiver));
        EXPECT_EQ(given(w->_hooks.window_hooks(receiver)), expected);
    }
}

TEST_F(WindowEditorHooks, HooksActOnTheProjectAsItIsWhenCalled) {
    using namespace velquor;
    const WindowHooks h = w->_hooks.window_hooks(R::SequenceEditor);
    w->_project.tags = Json::array({{{"name", "Level"}, {"data_type", "REAL"}}});
    w->_reload_tag_panel();

    const Json first = h.tag_source();
    ASSERT_GT(first.size(), 1u) << "the System Data tags follow the project's";
    EXPECT_EQ(first[0], w->_project.tags[0]);
    EXPECT_TRUE(h.live_tag_value("Level").is_null());
    w->_set_cached_tag_value("Level", 4.5);
    EXPECT_EQ(h.live_tag_value("Level"), 4.5);

    // The tag operations go through the tag panel, which marks the project.
    EXPECT_TRUE(h.add_tags(Json::array({{{"name", "Level"}}})).empty());
    EXPECT_FALSE(w->_unsaved);
    EXPECT_EQ(h.add_tags(Json::array({{{"name", " Flow "}}})), std::vector<std::string>{"Flow"});
    EXPECT_TRUE(w->_unsaved);
    EXPECT_EQ(h.tag_source().size(), first.size() + 1);
    EXPECT_EQ(h.rename_tags({{"Flow", "Level"}, {"Flow", "Rate"}}), 1);
    EXPECT_TRUE(h.set_tag_initial_value("Rate", 2));
    EXPECT_FALSE(h.set_tag_initial_value("Nope", 2));
    EXPECT_EQ(h.remove_tags({"Rate", "Nope"}), 1);

    // The lists are the window's current ones, even after they were replaced.
    w->_project.logic_function_blocks = Json::array({{{"fb_id", 1}, {"name", "Valve"}}});
    EXPECT_EQ(&h.function_blocks(), &w->_project.logic_function_blocks);
    EXPECT_EQ(h.function_blocks()[0]["name"], "Valve");
    const WindowHooks logic = w->_hooks.window_hooks(R::LogicEditor);
    w->_project.device_io_modules = Json::array({{{"device_id", "d1"}, {"name", "Rack"}}});
    EXPECT_EQ(&logic.device_source(), &w->_project.device_io_modules);
    EXPECT_EQ(logic.device_source()[0]["name"], "Rack");
}

TEST_F(WindowEditorHooks, ReferencesAreSearchedProjectWideAndGoToFollowsTheForm) {
    using namespace velquor;
    w->_project.logic_routines = Json::array({{{"routine_id", 1}, {"name", "Main"}, {"source", "x := level;\n"},
                                       {"var_bindings", {{"level", "Level"}}}}});
    const WindowHooks editor = w->_hooks.window_hooks(R::SequenceEditor);
    const Json rows = editor.find_tag_references("Level");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["target"]["kind"], "routine");
    EXPECT_TRUE(editor.find_tag_references("Other").empty());

    // The editors' form lets the mode decide (an editor in Edit mode), the views' always a view.
    editor.jump_to_tag_reference(rows[0]["target"]);
    EXPECT_NE(w->_items._routine_editors.find(1), nullptr);
    EXPECT_TRUE(w->_items._routine_views.empty());
    w->_hooks.window_hooks(R::RoutineView).jump_to_tag_reference(rows[0]["target"]);
    EXPECT_NE(w->_items._routine_views.find(1), nullptr);
}

TEST_F(WindowEditorHooks, TheLogicEditorHandsItsRoutineEditorsEveryBrowsableTag) {
    using namespace velquor;
    w->_project.tags = Json::array({{{"name", "Level"}, {"data_type", "REAL"}}});
    w->_reload_tag_panel();
    w->_project.logic_routines = Json::array({{{"routine_id", 1}, {"name", "Main"}, {"is_main", true}, {"source", ""}}});
    w->_items._on_manage_logic();
    auto* logic = qobject_cast<LogicEditorDialog*>(w->_items._logic_editor.data());
    ASSERT_NE(logic, nullptr);
    logic->_open_routine_editor(0);
    ASSERT_EQ(logic->_open_routine_editors.size(), 1u);
    auto* editor = qobject_cast<LogicRoutineEditorDialog*>(logic->_open_routine_editors[0].second.data());
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->tag_list(), w->_hooks.all_browsable_tags()) << "the System Data and device tags too";
    w->_items._close_logic_editor();
}
