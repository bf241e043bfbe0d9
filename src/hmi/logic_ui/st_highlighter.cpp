#include "hmi/logic_ui/st_highlighter.h"

#include <QAbstractTextDocumentLayout>
#include <QTextDocument>

#include "logic/st/st_editor_model.h"
#include "logic/st/st_editor_vocabulary.h"
#include "hmi/qt_text.h"

namespace velquor {

namespace {
QTextCharFormat make_format(const char* colour, bool bold = false) {
    QTextCharFormat f;
    f.setForeground(QColor(colour));
    f.setFontWeight(bold ? QFont::Bold : QFont::Normal);
    return f;
}
}  // namespace

StHighlighter::StHighlighter(QTextDocument* document, const Json* function_blocks)
    : QSyntaxHighlighter(static_cast<QObject*>(nullptr)),
      _function_blocks(function_blocks && function_blocks->is_array() && !function_blocks->empty() ? function_blocks
                                                                                                    : nullptr) {
    const QTextCharFormat kw = make_format("#1550c0", true);
    for (auto w : logic::ST_KEYWORDS)
        _rules.emplace_back(QRegularExpression("\\b" + to_qstring(w) + "\\b", QRegularExpression::CaseInsensitiveOption), kw);
    const QTextCharFormat ty = make_format("#a03bb0");
    for (auto w : logic::ST_TYPES)
        _rules.emplace_back(QRegularExpression("\\b" + to_qstring(w) + "\\b", QRegularExpression::CaseInsensitiveOption), ty);
    const auto& names = logic::instruction_names();
    if (!names.empty()) {
        QStringList escaped;
        for (const auto& n : names) escaped << QRegularExpression::escape(to_qstring(n));
        _rules.emplace_back(QRegularExpression("\\b(?:" + escaped.join('|') + ")\\b"), make_format("#0e7c86", true));
    }
    const QTextCharFormat num = make_format("#b8720a");
    _rules.emplace_back(QRegularExpression(QStringLiteral("\\b\\d+(\\.\\d+)?\\b")), num);
    _rules.emplace_back(QRegularExpression(QStringLiteral("\\bT#[0-9A-Za-z]+\\b")), num);
    _rules.emplace_back(QRegularExpression(QStringLiteral("'[^']*'")), make_format("#188038"));
    _comment_fmt.setForeground(QColor("#22a83e"));
    _comment_fmt.setFontItalic(true);
    _instance_fmt = make_format("#c0328c");
    _instance_fmt.setFontItalic(false);
    // Connected before the base class's own reformatting, so the scan is stale for no block. A
    // document reports its changes only once it has a layout, so it gets one now.
    document->documentLayout();
    _on_contents_change = connect(document, &QTextDocument::contentsChange, this,
                                  [this] { _decls_valid = _instances_valid = false; });
    setParent(document);
    setDocument(document);
}

StHighlighter::~StHighlighter() { disconnect(_on_contents_change); }

std::set<std::string> StHighlighter::current_fb_instance_names() const {
    // Blocks added to the project list later count at once: the cache holds only for the same names.
    std::set<std::string> project;
    if (_function_blocks)
        for (const Json& fb : *_function_blocks)
            if (fb.is_object() && fb.contains("name") && fb["name"].is_string()) project.insert(fb["name"].get<std::string>());
    if (!_decls_valid) {
        _decls = logic::scan_decl_types(to_std(document()->toPlainText()));
        _decls_valid = true;
        _instances_valid = false;
    }
    if (!_instances_valid || project != _instances_project) {
        _instances = logic::fb_instance_names(_decls, _function_blocks);
        _instances_project = std::move(project);
        _instances_valid = true;
    }
    return _instances;
}

void StHighlighter::highlightBlock(const QString& text) {
    for (const auto& [re, fmt] : _rules) {
        auto it = re.globalMatch(text);
        while (it.hasNext()) {
            const auto m = it.next();
            setFormat(static_cast<int>(m.capturedStart()), static_cast<int>(m.capturedLength()), fmt);
        }
    }
    // Rebuilt per block from the whole document: instances are declared once and used throughout.
    const std::set<std::string> instances = current_fb_instance_names();
    if (!instances.empty()) {
        if (instances != _instance_re_names) {
            QStringList escaped;
            for (const auto& n : instances) escaped << QRegularExpression::escape(to_qstring(n));
            _instance_re = QRegularExpression("\\b(?:" + escaped.join('|') + ")\\b");
            _instance_re_names = instances;
        }
        auto it = _instance_re.globalMatch(text);
        while (it.hasNext()) {
            const auto m = it.next();
            setFormat(static_cast<int>(m.capturedStart()), static_cast<int>(m.capturedLength()), _instance_fmt);
        }
    }
    auto lc = _line_comment_re.globalMatch(text);
    while (lc.hasNext()) {
        const auto m = lc.next();
        setFormat(static_cast<int>(m.capturedStart()), static_cast<int>(m.capturedLength()), _comment_fmt);
    }
    setCurrentBlockState(0);
    qsizetype start = 0;
    if (previousBlockState() != 1) {
        const auto m = _block_start_re.match(text);
        start = m.hasMatch() ? m.capturedStart() : -1;
    }
    while (start >= 0) {
        const auto end_m = _block_end_re.match(text, start);
        if (end_m.hasMatch()) {
            const qsizetype end = end_m.capturedEnd();
            setFormat(static_cast<int>(start), static_cast<int>(end - start), _comment_fmt);
            const auto next = _block_start_re.match(text, end);
            start = next.hasMatch() ? next.capturedStart() : -1;
        } else {
            setCurrentBlockState(1);
            setFormat(static_cast<int>(start), static_cast<int>(text.size() - start), _comment_fmt);
            break;
        }
    }
}

}  // namespace velquor
