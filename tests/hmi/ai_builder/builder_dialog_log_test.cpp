// The builder window's log entries and head line: each kind in its colour, the model's text and
// the service's status shown as text, never as markup that could load a file or a link.
#include <gtest/gtest.h>

#include <QTextDocument>

#include <string>

#include "hmi/ai_builder/dialog.h"

namespace velquor::ai_builder_test {
namespace {

using ai_builder::head_html;
using ai_builder::log_entry_html;

std::string shown_text(const std::string& html) {
    QTextDocument doc;
    doc.setHtml(QString::fromStdString(html));
    return doc.toPlainText().toStdString();
}

TEST(BuilderDialogLogView, EachKindHasItsColourAndOthersTheDefault) {
    const struct {
        const char* kind;
        const char* colour;
    } cases[] = {{"progress", "#1e2d4a"}, {"tool", "#2563ab"}, {"ok", "#15803d"},  {"fail", "#b45309"},
                 {"error", "#c53030"},    {"done", "#15803d"}, {"info", "#475569"}, {"usage", "#1e2d4a"},
                 {"", "#1e2d4a"},         {"ERROR", "#1e2d4a"}};
    for (const auto& c : cases)
        EXPECT_EQ(log_entry_html(c.kind, "x"),
                  std::string("<div style=\"color:") + c.colour + "; margin:2px 0\">x</div><br>")
            << c.kind;
}

TEST(BuilderDialogLogView, TheModelsTextIsShownAsItIs) {
    const std::string text = "a & b <img src=file:///etc/hostname> <a href='http://127.0.0.1/'>x</a>\nnext";
    EXPECT_EQ(log_entry_html("progress", text),
              "<div style=\"color:#1e2d4a; margin:2px 0\">a &amp; b &lt;img src=file:///etc/hostname> "
              "&lt;a href='http://127.0.0.1/'>x&lt;/a><br>next</div><br>");
    EXPECT_NE(shown_text(log_entry_html("progress", text)).find("<img src=file:///etc/hostname>"), std::string::npos);
    EXPECT_EQ(ai_builder::log_line("03:14:01", "tool", "▶ add_tags  <b>"), "[03:14:01] tool: ▶ add_tags  <b>");
}

TEST(BuilderDialogLogView, HeadLineShowsProjectRevisionAndStatusAsText) {
    const std::string status = "Gateway <img src=file:///etc/hostname> & <b>down</b>";
    const Json brief{{"revision", "<i>C</i>"}};
    const std::string html = head_html("/plant/Line1.hmi", brief, 2, 5, status);
    EXPECT_EQ(html.substr(0, html.find("<br>")),
              "<b>Project:</b> Line1.hmi &nbsp; <b>Brief:</b> revision &lt;i&gt;C&lt;/i&gt; &nbsp; <b>To do:</b> 2 open "
              "of 5");
    const std::string shown = shown_text(html);
    EXPECT_NE(shown.find("revision <i>C</i>"), std::string::npos) << shown;
    EXPECT_NE(shown.find(status + ". The AI works on a copy; nothing is saved until you click Save."), std::string::npos)
        << shown;
    // A file name is text too.
    const std::string named = shown_text(head_html("/plant/A&B <b>1.hmi", brief, 0, 0, "ok"));
    EXPECT_NE(named.find("Project: A&B <b>1.hmi "), std::string::npos) << named;
    // Revisions of other kinds read as Python writes them.
    EXPECT_NE(head_html("Line1.hmi", Json{{"revision", 3}}, 0, 0, "ok").find("revision 3 "), std::string::npos);
    // A brief without a revision: the head says nothing of one.
    for (const Json& brief : {Json::object(), Json{{"revision", nullptr}}}) {
        const std::string none = head_html("Line1.hmi", brief, 0, 0, "ok");
        EXPECT_EQ(none.find("revision"), std::string::npos) << none;
        EXPECT_EQ(none.substr(0, none.find("<br>")), "<b>Project:</b> Line1.hmi &nbsp; <b>To do:</b> 0 open of 0");
    }
}

}  // namespace
}  // namespace velquor::ai_builder_test
