#pragma once
// Structured Text colouring for every ST editor: keywords, types, instruction names, numbers,
// time literals, strings, instances of function blocks declared in the document, and line and
// block comments carried from line to line through the block state.
#include <QRegularExpression>
#include <QSyntaxHighlighter>
#include <QTextCharFormat>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"
#include "logic/st/st_editor_vocabulary.h"

namespace velquor {

class StHighlighter : public QSyntaxHighlighter {
    Q_OBJECT
public:
    // function_blocks: the project's block list, read live (blocks added later are seen); null or
    // empty colours only built-in block instances.
    explicit StHighlighter(QTextDocument* document, const Json* function_blocks = nullptr);
    ~StHighlighter() override;

    // Instance names in force for the document's current text.
    std::set<std::string> current_fb_instance_names() const;

protected:
    void highlightBlock(const QString& text) override;

private:
    // The project's block list, a member of the main window's state: it never moves.
    const Json* _function_blocks;
    // The document's declarations, scanned once per text change rather than once per coloured
    // line: colouring a whole 5,000-line routine would otherwise rescan it 5,000 times.
    mutable std::vector<logic::DeclMatch> _decls;
    mutable bool _decls_valid = false;
    mutable std::set<std::string> _instances, _instances_project;  // result and the block names it used
    mutable bool _instances_valid = false;
    QRegularExpression _instance_re;  // built for _instance_re_names
    std::set<std::string> _instance_re_names;
    std::vector<std::pair<QRegularExpression, QTextCharFormat>> _rules;
    QTextCharFormat _comment_fmt;
    QTextCharFormat _instance_fmt;
    QRegularExpression _line_comment_re{QStringLiteral("//[^\n]*")};
    QRegularExpression _block_start_re{QStringLiteral("\\(\\*")};
    QRegularExpression _block_end_re{QStringLiteral("\\*\\)")};
    // Cut in the destructor: the base class's destructor clears the document's formats, which
    // signals a change after this class's members are gone.
    QMetaObject::Connection _on_contents_change;
};

}  // namespace velquor
