// The designer's AI side panel: built with the window, hidden until "AI Assist" is pressed, and
// handed the window's own rung hand-over, so AI rungs sync as a hand edit does.
#include <QHBoxLayout>
#include <QList>
#include <QPushButton>
#include <QSplitter>
#include <QVBoxLayout>

#include "hmi/ladder/ladder_ai_panel.h"
#include "hmi/ladder/ladder_canvas_view.h"
#include "hmi/ladder/ladder_designer_dialog.h"

namespace velquor {

void LadderDesignerDialog::_add_ai_panel(QHBoxLayout* header, QVBoxLayout* root) {
    _ai_btn = new QPushButton(QStringLiteral("AI Assist"), this);
    _ai_btn->setCheckable(true);
    _ai_btn->setToolTip(QStringLiteral("Describe the logic in plain English and the AI draws the rungs."));
    header->addWidget(_ai_btn);

    _splitter = new QSplitter(Qt::Horizontal, this);
    _splitter->addWidget(_canvas);
    LadderAiHooks hooks;
    hooks.get_routine = [this]() -> const Json* { return routine(); };
    hooks.apply_rungs = [this](const Json& rungs) { _apply_ai_rungs(rungs); };
    hooks.add_tags = _hooks.add_tags;
    hooks.tag_source = _hooks.tag_source;
    _ai_panel = new LadderAiPanel(std::move(hooks), this);
    _splitter->addWidget(_ai_panel);
    _splitter->setStretchFactor(0, 3);
    _splitter->setStretchFactor(1, 1);
    _ai_panel->hide();
    connect(_ai_btn, &QPushButton::toggled, this, &LadderDesignerDialog::_toggle_ai);
    root->addWidget(_splitter, 1);
}

void LadderDesignerDialog::_toggle_ai(bool on) {
    if (!_ai_panel) return;
    _ai_panel->setVisible(on);
    if (!on) return;
    // Each showing starts from two thirds for the canvas.
    int total = 0;
    for (int size : _splitter->sizes()) total += size;
    if (total == 0) total = _splitter->width();
    const int canvas = 2 * total / 3;
    _splitter->setSizes(QList<int>{canvas, total - canvas});
}

}  // namespace velquor
