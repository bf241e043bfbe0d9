#include "hmi/logic_ui/logic_ai_panel.h"

#include <QFont>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextBrowser>
#include <QTextCursor>
#include <QUrl>
#include <QVBoxLayout>
#include <cstdlib>

#include "hmi/qt_text.h"

namespace velquor {

namespace {

const char* const PANEL_SS = "background:#f0f4ff; color:#1e2d4a; border-left:1px solid #c8d0e0;";
const char* const INPUT_SS =
    "background:#ffffff; color:#1e2d4a; border:1px solid #c8d0e0; border-radius:4px; padding:6px 8px;";
const char* const SEND_SS = "background:#2563ab; color:#ffffff; border-radius:4px; padding:6px 14px; font-weight:bold;";
const char* const BUBBLE_USER = "background:#2563ab; color:#ffffff; border-radius:8px; padding:8px 12px;";
const char* const BUBBLE_AI =
    "background:#ffffff; color:#1e2d4a; border:1px solid #c8d0e0; border-radius:8px; padding:8px 12px;";
const char* const BUBBLE_ERR =
    "background:#fff0f0; color:#cc2222; border:1px solid #ffb0b0; border-radius:8px; padding:8px 12px;";
const char* const BUBBLE_SYS = "background:#eef4ff; color:#2563ab; border-radius:8px; padding:6px 10px; font-size:9pt;";
const char* const SMALL_BTN_SS =
    "background:#e2e8f4; color:#1e2d4a; border-radius:3px; padding:2px 8px; font-size:9pt;";

// The links of the bubbles' "Show all": show-all:<index into the panel's full texts>.
const QString SHOW_ALL_SCHEME = QStringLiteral("show-all");

std::string env_key() {
    const char* k = std::getenv("ANTHROPIC_API_KEY");
    return k ? std::string(k) : std::string();
}

}  // namespace

QString escaped_lines(const QString& text) {
    QString body = text.toHtmlEscaped();
    body.replace('\n', "<br>");
    return body;
}

AiPanelTexts logic_ai_panel_texts() {
    return {QString::fromUtf8("Logic AI Assist"), QString::fromUtf8("Describe the logic you want\u2026"),
            QString::fromUtf8("Describe the logic you want in plain English \u2014 I'll write it as Structured Text "
                              "and bind it to your project's tags.\n"
                              "Example: When Start_PB is pressed, ramp SetPoint up over 5 seconds."),
            logic_tools(), "Logic AI", MAX_AUTO_FOLLOW_UPS, "Logic AI"};
}

LogicAiPanel::LogicAiPanel(RoutineAiHooks hooks, QWidget* parent)
    : LogicAiPanel(std::move(hooks), logic_ai_panel_texts(), parent) {}

LogicAiPanel::LogicAiPanel(RoutineAiHooks hooks, AiPanelTexts texts, QWidget* parent)
    : QWidget(parent), _hooks(std::move(hooks)), _api_key(env_key()), _texts(std::move(texts)) {
    build_ui();
}

void LogicAiPanel::build_ui() {
    setMinimumWidth(280);
    setStyleSheet(PANEL_SS);
    _layout = new QVBoxLayout(this);
    _layout->setContentsMargins(8, 8, 8, 8);
    _layout->setSpacing(6);

    // 0: title row.
    auto* title_row = new QHBoxLayout;
    auto* title = new QLabel(_texts.title);
    title->setStyleSheet("font-size:12pt; font-weight:bold; color:#2563ab;");
    title_row->addWidget(title);
    title_row->addStretch();
    _clear_btn = new QPushButton("Clear");
    _clear_btn->setStyleSheet(SMALL_BTN_SS);
    connect(_clear_btn, &QPushButton::clicked, this, [this] { clear_chat(); });
    title_row->addWidget(_clear_btn);
    _layout->addLayout(title_row);

    // 1: separator.
    auto* sep = new QFrame;
    sep->setFrameShape(QFrame::HLine);
    sep->setStyleSheet("color:#c8d0e0;");
    _layout->addWidget(sep);

    // 2: chat view, taking all spare height. A derived panel inserts its own row here.
    _chat = new QTextBrowser;
    _chat->setReadOnly(true);
    // Its only links are the bubbles' "Show all": nothing is opened or followed.
    _chat->setOpenLinks(false);
    _chat->setOpenExternalLinks(false);
    connect(_chat, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) {
        bool ok = false;
        const qulonglong index = url.path().toULongLong(&ok);
        if (url.scheme() == SHOW_ALL_SCHEME && ok) show_full_text(index);
    });
    _chat->setStyleSheet(
        "background:#f8faff; border:1px solid #c8d0e0; border-radius:4px; padding:4px; font-size:9pt;");
    _chat->setFont(QFont("Segoe UI", 9));
    _layout->addWidget(_chat, 1);

    // 3: developer key row.
    _key_frame = new QWidget;
    auto* key_col = new QVBoxLayout(_key_frame);
    key_col->setContentsMargins(0, 0, 0, 0);
    key_col->setSpacing(4);
    auto* key_label = new QLabel("Enter a developer API key for the AI service (Anthropic) to use it directly:");
    key_label->setWordWrap(true);
    key_col->addWidget(key_label);
    auto* key_row = new QHBoxLayout;
    _key_input = new QLineEdit;
    _key_input->setEchoMode(QLineEdit::Password);
    _key_input->setPlaceholderText(QString::fromUtf8("sk-ant-\u2026"));
    _key_input->setStyleSheet(INPUT_SS);
    key_row->addWidget(_key_input);
    auto* save = new QPushButton("Save");
    save->setStyleSheet(SEND_SS);
    connect(save, &QPushButton::clicked, this, [this] { save_key(); });
    key_row->addWidget(save);
    key_col->addLayout(key_row);
    _layout->addWidget(_key_frame);

    // 4: input row.
    auto* input_row = new QHBoxLayout;
    _input = new QLineEdit;
    _input->setPlaceholderText(_texts.placeholder);
    _input->setStyleSheet(INPUT_SS);
    connect(_input, &QLineEdit::returnPressed, this, [this] { send(); });
    input_row->addWidget(_input);
    _send_btn = new QPushButton("Send");
    _send_btn->setStyleSheet(SEND_SS);
    connect(_send_btn, &QPushButton::clicked, this, [this] { send(); });
    input_row->addWidget(_send_btn);
    _stop_btn = new QPushButton("Stop");
    _stop_btn->setStyleSheet(SMALL_BTN_SS);
    _stop_btn->setToolTip("Stop acting on the AI's replies: no further tool call or follow-up request.");
    _stop_btn->setEnabled(false);
    connect(_stop_btn, &QPushButton::clicked, this, [this] { stop(); });
    input_row->addWidget(_stop_btn);
    _layout->addLayout(input_row);

    update_key_visibility();
    append_system(to_qstring(ai_status(_api_key).second));
    ai_warm_up();
    append_system(_texts.welcome);
}

void LogicAiPanel::append_bubble(const QString& text, const QString& style, const QString& prefix) {
    // Escaped, so ST such as "IF a<b THEN" shows as written.
    const qsizetype cut = bubble_cut(text);
    QString body = escaped_lines(text.left(cut));
    QString more;
    if (cut < text.size()) {
        _full_texts.push_back(text);
        body += QString::fromUtf8("\u2026");
        more = QStringLiteral("<br><a href=\"%1:%2\">Show all</a>").arg(SHOW_ALL_SCHEME).arg(_full_texts.size() - 1);
    }
    QTextCursor cursor = _chat->textCursor();
    cursor.movePosition(QTextCursor::End);
    _chat->setTextCursor(cursor);
    _chat->insertHtml("<div style=\"margin:4px 0;\"><span style=\"font-size:8pt; color:#8899bb;\">" +
                      prefix.toHtmlEscaped() + "</span><br><span style=\"" + style + "\">" + body + "</span>" + more +
                      "</div>");
    _chat->insertPlainText("\n");
    cursor = _chat->textCursor();
    cursor.movePosition(QTextCursor::End);
    _chat->setTextCursor(cursor);
    _chat->ensureCursorVisible();
}

void LogicAiPanel::append_user(const QString& text) { append_bubble(text, BUBBLE_USER, "You"); }
void LogicAiPanel::append_ai(const QString& text) { append_bubble(text, BUBBLE_AI, "AI Assistant"); }
void LogicAiPanel::append_error(const QString& text) { append_bubble(text, BUBBLE_ERR, "Error"); }
void LogicAiPanel::append_system(const QString& text) { append_bubble(text, BUBBLE_SYS); }

void LogicAiPanel::clear_chat() {
    _chat->clear();
    _full_texts.clear();
    _history = Json::array();
    ++_chain;
    append_system("Chat cleared. Ready for a new task.");
}

void LogicAiPanel::save_key() {
    _api_key = to_std(_key_input->text().trimmed());
    _key_input->clear();
    update_key_visibility();
    if (!_api_key.empty()) append_system("API key saved. Ready to use.");
}

void LogicAiPanel::update_key_visibility() { _key_frame->setVisible(!ai_status(_api_key).first); }

}  // namespace velquor
