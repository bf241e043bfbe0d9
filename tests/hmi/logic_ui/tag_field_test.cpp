// The tag field's browse and the Raw ST condition editor's OK.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalSpy>

#include "core/json_codec.h"
#include "hmi/logic_ui/st_code_editor.h"
#include "hmi/logic_ui/tag_field.h"

namespace velquor::test {
namespace {

TEST(TagField, BrowseReplacesTheTextOnlyWithAPickedName) {
    int calls = 0;
    // The callback supplies the tag list and counts its calls. The total of 3 at the end shows
    // that the tags are fetched afresh for each browse and not when the field is built.
    TagField field([&calls] { ++calls; return json_loads(R"([{"name":"Door_Closed"}])"); }, {}, " Old ");
    EXPECT_EQ(field.value(), "Old");
    // An empty optional stands for a cancelled pick. The null string set later is a pick without a
    // name, and it must leave the text alone too.
    std::optional<QString> answer;
    QString current;
    field.pick_tag = [&](QWidget* parent, const Json& tags, const TagBrowserDialog::AddTags&, const QString& cur) {
        EXPECT_EQ(parent, &field);
        EXPECT_EQ(tags.size(), 1u);
        current = cur;
        return answer;
    };
    QSignalSpy spy(field.edit, &QLineEdit::textChanged);
    field._browse();
    answer = QString();
    field._browse();
    EXPECT_EQ(spy.count(), 0);
    // value() trims, but the picker is given the text exactly as it stands in the field.
    EXPECT_EQ(current, " Old ");
    answer = QStringLiteral("Door_Closed");
    field._browse();
    EXPECT_EQ(field.edit->text(), "Door_Closed");
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(calls, 3);

    TagField no_source({}, {});
    Json seen;
    no_source.pick_tag = [&](QWidget*, const Json& tags, const TagBrowserDialog::AddTags&, const QString&) {
        seen = tags;
        return std::optional<QString>();
    };
    no_source._browse();
    // Without a tag source the picker gets an empty array and not a null value.
    EXPECT_EQ(seen, Json::array());
}

TEST(RawConditionEditDialog, OkTrimsAndRefusesAnEmptyExpression) {
    Json node = json_loads(R"({"text":"A AND B","keep":1})");
    RawConditionEditDialog dlg(node, [] { return json_loads(R"([{"name":"Tank_Level"}])"); }, {});
    EXPECT_EQ(dlg.windowTitle(), "Edit Raw ST Condition");
    EXPECT_EQ(dlg.editor->toPlainText(), "A AND B");
    QStringList warnings;
    // Replacing the message prompt records the warning and keeps a modal box from blocking the
    // test.
    dlg.prompts.message = [&](QWidget*, QMessageBox::Icon, const QString& title, const QString& text) {
        EXPECT_EQ(title, "Edit Raw ST Condition");
        warnings << text;
    };
    dlg.editor->setPlainText("   ");
    dlg.accept();
    EXPECT_EQ(warnings, QStringList{"The expression is required."});
    EXPECT_NE(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(json_text(node, "text"), "A AND B") << "a refused OK changes nothing";
    dlg.editor->setPlainText("  Tank_Level > 5 \n");
    dlg.accept();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    // OK writes the trimmed text into the caller's node and sets its type, and the unrelated
    // "keep" entry survives.
    EXPECT_EQ(json_dumps(node), json_dumps(json_loads(R"({"text":"Tank_Level > 5","keep":1,"type":"raw"})")));

    Json untouched = json_loads(R"({"text":"X"})");
    RawConditionEditDialog cancelled(untouched, {}, {});
    cancelled.editor->setPlainText("Y");
    // Edits reach the node on accept, so rejecting leaves it as it was.
    cancelled.reject();
    EXPECT_EQ(json_text(untouched, "text"), "X");
}

}  // namespace
}  // namespace velquor::test
