#pragma once
// The look the recipe panel and the report list share: a light framed box with a centred bold
// caption coloured by the widget's text colour.
#include <string>

#include <QString>

class QFont;
class QLabel;
class QVBoxLayout;
class QWidget;

namespace velquor {

// The box's style sheet, margins and spacing on `widget` and its vertical layout; the style sheet
// alone while there is no layout yet (a widget whose controls are made later).
void apply_panel_look(QWidget* widget, QVBoxLayout* layout);
// The box's style sheet: what a widget whose controls are still to be made paints as its box.
QString panel_sheet();
// The caption's font (bold forced on) and colour. A colour Qt does not read leaves the caption
// uncoloured: a project's text never reaches a style sheet unchecked.
void style_panel_caption(QLabel* caption, QFont font, const std::string& text_color);
// "color:<colour>;" for a colour Qt reads, else empty.
QString caption_color_style(const std::string& text_color);

}  // namespace velquor
