// Tag completion of the step editors (the suggestion model, the word-completing line editor and
// the cell delegate), the raw ST text editor and its full-size dialog.
#include "hmi/sequence/sequence_raw_st.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTextBlock>
#include <QVBoxLayout>

#include "logic/st/st_editor_model.h"
#include "hmi/logic_ui/find_replace_bar.h"
#include "hmi/logic_ui/instruction_palette.h"
#include "hmi/logic_ui/st_highlighter.h"
#include "hmi/qt_text.h"
#include "hmi/sequence/sequence_editors.h"

namespace velquor {

namespace {

// The entry's "name" when it is non-empty text, else null.
const std::string* tag_name_of(const Json& tag) {
    // The returned pointer refers to the string inside the entry, so it holds only while that
    // entry stays alive and unchanged. An entry that is no object, or whose name is missing, empty
    // or not text, gives null, and callers skip it.
    if (!tag.is_object()) return nullptr;
    const auto it = tag.find("name");
    if (it == tag.end() || !it->is_string()) return nullptr;
    const std::string* name = it->get_ptr<const std::string*>();
    return name->empty() ? nullptr : name;
}

// Returns a reference in every case: to the entry's own text, or to a static empty string that
// outlives the call. A description that is not text counts as none. The entry must be an object,
// which callers ensure by checking tag_name_of first.
const std::string& description_of(const Json& tag) {
    static const std::string none;
    const auto it = tag.find("description");
    return it != tag.end() && it->is_string() ? *it->get_ptr<const std::string*>() : none;
}

// Shows the completer's popup under the cursor rectangle, as wide as its widest suggestion.
void open_popup(QCompleter* completer, QRect rect) {
    QAbstractItemView* popup = completer->popup();
    // The completer takes the popup's width from this rectangle. The scroll bar's width is added
    // so that it does not cover the end of the longest name when the list scrolls.
    rect.setWidth(popup->sizeHintForColumn(0) + popup->verticalScrollBar()->sizeHint().width());
    completer->complete(rect);
}

// Suggestions match anywhere in the name and in any case: "mot" finds "Main_Motor" as well as
// "MOTOR_1".
void configure(QCompleter* completer) {
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    completer->setFilterMode(Qt::MatchContains);
    completer->setCompletionMode(QCompleter::PopupCompletion);
}

}  // namespace

// With a parent, the model is deleted along with it; without one, the caller must delete it. A
// list that is no array gives an empty model rather than null.
QStandardItemModel* tag_completer_model(const Json& tags, QObject* parent) {
    auto* model = new QStandardItemModel(parent);
    if (!tags.is_array()) return model;
    QList<QStandardItem*> items;
    items.reserve(static_cast<qsizetype>(tags.size()));
    for (const Json& tag : tags) {
        const std::string* name = tag_name_of(tag);
        if (!name) continue;
        const QString text = to_qstring(*name);
        auto* item = new QStandardItem(text);
        const std::string& desc = description_of(tag);
        item->setToolTip(desc.empty() ? text : to_qstring(desc));
        items.append(item);
    }
    // The items pass into the model's ownership here, in one insertion instead of one per row.
    if (!items.isEmpty()) model->invisibleRootItem()->appendColumn(items);
    return model;
}

// ---- The shared model ------------------------------------------------------------------------

TagModelCache::~TagModelCache() { delete _model; }

// Returns the model for the list, rebuilding it only when a name, a description or their order has
// changed. The cache keeps ownership, and a later call with a changed list deletes the model
// returned before. A list without named tags gives null and leaves the stored model alone, so the
// same tags coming back reuse it.
QStandardItemModel* TagModelCache::model_for(const Json& tags) {
    std::size_t h = 0x9e3779b97f4a7c15ULL;
    std::size_t named = 0;
    // The running value is shifted into itself at each step, so the result depends on the order:
    // swapping two tags leads to a rebuild, as the model keeps list order.
    const auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    if (tags.is_array()) {
        for (const Json& tag : tags) {
            const std::string* name = tag_name_of(tag);
            if (!name) continue;
            ++named;
            mix(std::hash<std::string_view>{}(*name));
            // Descriptions count because they are the tooltips. Other fields of a tag are not
            // shown by the model, so a change in them causes no rebuild.
            mix(std::hash<std::string_view>{}(description_of(tag)));
        }
    }
    mix(named);
    if (named == 0) return nullptr;
    // Until the first build _fingerprint describes no model, so _built forces that build whatever
    // the hash is.
    if (!_built || h != _fingerprint) {
        // Open editors' completers drop a deleted source model by themselves.
        delete _model;
        // Built without a parent, so the cache's destructor is what frees the last model.
        _model = tag_completer_model(tags);
        _fingerprint = h;
        _built = true;
    }
    return _model;
}

// ---- Word completion in a line ---------------------------------------------------------------

InlineTagLineEdit::InlineTagLineEdit(const Json& tags, QWidget* parent) : QLineEdit(parent) {
    _completer = new QCompleter(this);
    // The completer is the model's parent here, so this private model goes away with the editor.
    wire(tag_completer_model(tags, _completer));
}

InlineTagLineEdit::InlineTagLineEdit(QStandardItemModel* model, QWidget* parent) : QLineEdit(parent) {
    _completer = new QCompleter(this);
    // The model stays with its owner: a completer does not take over a model passed to setModel.
    // Closing this editor therefore leaves it usable for the next one.
    wire(model);
}

void InlineTagLineEdit::wire(QStandardItemModel* model) {
    _completer->setModel(model);
    configure(_completer);
    // Not setCompleter: the line edit's own handling would take the whole text as the prefix.
    _completer->setWidget(this);
    // The signal exists for a text and for a model index, so the overload has to be named.
    connect(_completer, qOverload<const QString&>(&QCompleter::activated), this,
            &InlineTagLineEdit::_insert_completion);
    // textEdited fires for the user's typing but not for setText, so inserting a completion does
    // not open the popup again.
    connect(this, &QLineEdit::textEdited, this, &InlineTagLineEdit::_on_text_edited);
}

std::pair<int, int> InlineTagLineEdit::_current_word_bounds() const {
    return ident_word_bounds(text(), cursorPosition());
}

// The signal's text is ignored because the cursor position is needed too; both are read from the
// line edit itself.
void InlineTagLineEdit::_on_text_edited(const QString&) {
    const auto [start, end] = _current_word_bounds();
    const QString prefix = text().mid(start, end - start);
    // A single letter would match too many names, so suggestions start at the second character.
    if (prefix.size() < 2) {
        _completer->popup()->hide();
        return;
    }
    _completer->setCompletionPrefix(prefix);
    if (_completer->completionCount() == 0) {
        _completer->popup()->hide();
        return;
    }
    open_popup(_completer, cursorRect());
}

// Replaces the word at the cursor and leaves the rest. In "Run AND Mot" with bounds 8 and 11,
// choosing "Motor_1" gives "Run AND Motor_1" and puts the cursor at 8 + 7 = 15. The bounds must be
// taken before setText, which moves the cursor.
void InlineTagLineEdit::_insert_completion(const QString& completion) {
    const auto [start, end] = _current_word_bounds();
    const QString t = text();
    setText(t.left(start) + completion + t.mid(end));
    setCursorPosition(start + static_cast<int>(completion.size()));
}

// ---- The cell delegate -----------------------------------------------------------------------

TagCompleterDelegate::TagCompleterDelegate(SeqTagSource tag_source, bool whole_cell, QObject* parent,
                                           std::shared_ptr<TagModelCache> cache)
    : QStyledItemDelegate(parent),
      _tag_source(std::move(tag_source)),
      _whole_cell(whole_cell),
      _cache(cache ? std::move(cache) : std::make_shared<TagModelCache>()) {}

QWidget* TagCompleterDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                            const QModelIndex& index) const {
    // The tags are read anew each time a cell is opened, so a tag added since the last edit is
    // offered without rebuilding the delegate.
    QStandardItemModel* model = _cache->model_for(tags_from(_tag_source));
    if (!model) return QStyledItemDelegate::createEditor(parent, option, index);
    // A cell that holds an expression completes word by word; a whole-cell tag field below uses
    // the line edit's own completer, where the entire text is the prefix.
    if (!_whole_cell) return new InlineTagLineEdit(model, parent);
    auto* edit = new QLineEdit(parent);
    // The completer belongs to the editor and the model to the cache, so closing the cell frees
    // only the former.
    auto* completer = new QCompleter(model, edit);
    configure(completer);
    edit->setCompleter(completer);
    return edit;
}

// ---- The raw ST text editor ------------------------------------------------------------------

RawStTextEdit::RawStTextEdit(const QString& text, Json tags, TagBrowserDialog::AddTags add_tags, QWidget* parent)
    : StCompletingEditor(text, {}, parent),
      _tags(tags.is_array() ? std::move(tags) : Json::array()),
      _add_tags(std::move(add_tags)) {
    // Built from _tags, as the parameter may have been moved from by now. Giving the model to the
    // completer lets a later setModel delete it.
    completer()->setModel(tag_completer_model(_tags, completer()));
    prompt_new_tag = [](QWidget* p, const TagBrowserDialog::AddTags& add, const QString& initial) {
        // The qualified name is needed: inside the class, the plain name means the member being
        // assigned.
        return velquor::prompt_new_tag(p, add, QString(), initial);
    };
}

void RawStTextEdit::refresh_popup() {
    QCompleter* c = completer();
    const auto [start, end] = current_word_bounds();
    // The bounds are offsets in the current block, so completion looks at the cursor's line, not
    // at the whole document.
    const QString prefix = textCursor().block().text().mid(start, end - start);
    if (prefix.size() < 2) {
        c->popup()->hide();
        return;
    }
    // An unchanged word keeps the highlighted suggestion.
    if (prefix != c->completionPrefix()) c->setCompletionPrefix(prefix);
    if (c->completionCount() == 0) {
        c->popup()->hide();
        return;
    }
    open_popup(c, cursorRect());
}

QMenu* RawStTextEdit::build_context_menu(const QPoint& pos) {
    QMenu* menu = createStandardContextMenu(pos);
    const QString word = word_at_position(this, pos);
    // The extra entry needs a word, a callback that can store tags and a name that qualifies;
    // otherwise the standard menu is returned as it is.
    if (word.isEmpty() || !_add_tags || !logic::looks_like_new_tag_name(to_std(word))) return menu;
    const std::string name = to_std(word);
    for (const Json& t : _tags)
        if (const std::string* n = tag_name_of(t); n && *n == name) return menu;
    menu->addSeparator();
    QAction* act = menu->addAction(QStringLiteral("Create New Tag \"%1\"…").arg(word));
    // The word is captured by value because the action runs after this method has returned.
    connect(act, &QAction::triggered, this, [this, word] { _create_new_tag(word); });
    return menu;
}

void RawStTextEdit::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = build_context_menu(event->pos());
    // exec blocks until the menu closes, so the menu can be deleted right after it.
    menu->exec(event->globalPos());
    delete menu;
}

// Leaves the ST text untouched; only the tag list and the suggestions change. A cancelled form
// changes nothing.
void RawStTextEdit::_create_new_tag(const QString& word) {
    if (!prompt_new_tag || !_add_tags) return;
    const std::optional<Json> entry = prompt_new_tag(this, _add_tags, word);
    if (!entry) return;
    // Appending comes before the rebuild, so the new name is suggested at once and the context
    // menu no longer offers to create it.
    _tags.push_back(*entry);
    // setModel deletes the previous model, which the completer owns.
    completer()->setModel(tag_completer_model(_tags, completer()));
}

// ---- The full-size dialog --------------------------------------------------------------------

namespace {

// Returns a copy, so tags the editor appends to its list do not change the source's list.
Json named_tags(const SeqTagSource& source) {
    Json out = Json::array();
    for (const Json& t : tags_from(source))
        if (tag_name_of(t)) out.push_back(t);
    return out;
}

}  // namespace

RawStEditDialog::RawStEditDialog(const QString& text, const SeqTagSource& tag_source,
                                 TagBrowserDialog::AddTags add_tags, const QString& mode, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("Edit Raw ST"));
    resize(860, 420);
    setStyleSheet(seq_editor::panel_style());

    auto* outer = new QVBoxLayout(this);
    // Any mode other than "condition" gets the statement hint; the mode affects nothing else in
    // the dialog.
    _hint = new QLabel(mode == QLatin1String("condition")
                           ? QStringLiteral("ST boolean expression for this row (e.g. \"(A > B) AND (C = 1)\", "
                                            "no trailing \";\"):")
                           : QStringLiteral("ST statement(s) for this row:"),
                       this);
    outer->addWidget(_hint);

    _editor = new RawStTextEdit(text, named_tags(tag_source), std::move(add_tags), this);
    QFont font(QStringLiteral("Consolas"), 10);
    // Where Consolas is not installed, the hint makes Qt pick another fixed-width font, which
    // keeps columns aligned.
    font.setStyleHint(QFont::Monospace);
    _editor->setFont(font);
    _editor->setStyleSheet(QStringLiteral("background:#ffffff; color:#1e2d4a; border:1px solid #c8d0e0;"));
    _highlighter = new StHighlighter(_editor->document());

    _find_bar = new FindReplaceBar(_editor, this);
    _find_bar->install(this, outer);

    auto* body = new QHBoxLayout();
    // The editor takes the spare width, while the palette beside it stays at its fixed 260 pixels.
    body->addWidget(_editor, 1);
    auto* side = new QVBoxLayout();
    auto* head = new QHBoxLayout();
    head->addWidget(new QLabel(QStringLiteral("Functions (double-click or drag):"), this));
    head->addStretch();
    auto* help = new QPushButton(QStringLiteral("Help"), this);
    help->setToolTip(QStringLiteral("Open the searchable ST Instruction Help reference."));
    connect(help, &QPushButton::clicked, this, [this] { open_help_dialog(_help, this); });
    head->addWidget(help);
    side->addLayout(head);
    _palette = new FunctionPaletteList(this);
    _palette->setFixedWidth(260);
    connect(_palette, &QListWidget::itemDoubleClicked, this,
            [this](QListWidgetItem* item) { insert_palette_item(_editor, item); });
    side->addWidget(_palette, 1);
    body->addLayout(side);
    outer->addLayout(body, 1);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setDefault(true);
    ok->setStyleSheet(seq_editor::accent_button_style());
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(cancel);
    buttons->addWidget(ok);
    outer->addLayout(buttons);
}

// Gives the current text whether or not the dialog was accepted, so the caller has to check the
// result first.
QString RawStEditDialog::text() const { return _editor->toPlainText(); }

EditRawStFn standard_edit_raw_st() {
    return [](QWidget* parent, const QString& text, const SeqTagSource& tag_source,
              const TagBrowserDialog::AddTags& add_tags, const QString& mode) -> std::optional<QString> {
        RawStEditDialog dlg(text, tag_source, add_tags, mode, parent);
        // Cancelling gives no value, which differs from accepting an emptied editor: that returns
        // an empty string.
        if (dlg.exec() != QDialog::Accepted) return std::nullopt;
        return dlg.text();
    };
}

}  // namespace velquor
