#pragma once
// The checks of the studio's windows at their default size and font: every text, header and
// control as the widget tree measures it and as the X11 screen shows it, and the fixtures that
// open a project from its file as a user does.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QGroupBox>
#include <QFrame>
#include <QTabBar>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QScrollBar>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QStatusBar>
#include <QTableView>
#include <QTableWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <tuple>
#include <QPushButton>
#include <QPainter>
#include <QRegularExpression>
#include <QStyleOptionGroupBox>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionFrame>
#include <QStyleOptionSpinBox>
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QScrollArea>
#include <QSpinBox>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTabWidget>
#include <QTest>
#include <QComboBox>
#include <QInputDialog>
#include <QListView>
#include <QStyleOptionComboBox>
#include <QStyleOptionViewItem>

#include <functional>
#include <optional>
#include <utility>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "core/name_characters.h"
#include "hmi/app/studio_look_test_support.h"
#include "hmi/connections/comms_dialog.h"
#include "hmi/connections/device_io_dialog.h"
#include "hmi/connections/device_io_dialog_byte_table.h"
#include "hmi/canvas/grid_dialog.h"
#include "hmi/canvas/hmi_model_manager_dialog.h"
#include "hmi/connections/opcua_server_dialog.h"
#include "hmi/ladder/ladder_designer_dialog.h"
#include "hmi/widgets/indicator.h"
#include "hmi/main_window/main_window.h"
#include "hmi/main_window/main_window_test_support.h"
#include "hmi/properties/properties_panel.h"
#include "hmi/qt_text.h"
#include "hmi/run_mode/user_manager_dialog.h"
#include "hmi/sequence/sequence_designer_test_support.h"
#include "hmi/sequence/sequence_step_editors.h"
#include "hmi/tools/io_diagnosis_dialog.h"
#include "logic/model/sequence_step_tags.h"
#include "vision/vision_processing.h"

namespace velquor::test::screen_texts {

inline std::string describe(const QWidget* w, const QString& text, int has, int needs) {
    return std::string(w->metaObject()->className()) + " '" + to_std(text) + "': " + std::to_string(has) + " px for " +
           std::to_string(needs);
}

// Whether `w` sits in a scroll area of `root` whose view scrolls now (its vertical bar shows).
inline bool in_scrolling_pane(const QWidget* w, const QWidget* root) {
    for (const QWidget* up = w->parentWidget(); up && up != root; up = up->parentWidget())
        if (auto* area = qobject_cast<const QAbstractScrollArea*>(up))
            if (area->verticalScrollBar()->isVisible()) return true;
    return false;
}

// Every visible text of `root` that does not fit the room it is given.
inline std::vector<std::string> clipped_texts(QWidget* root) {
    std::vector<std::string> out;
    for (QAbstractButton* b : root->findChildren<QAbstractButton*>()) {
        if (!b->isVisibleTo(root) || b->text().isEmpty()) continue;
        // A button cut by the edge of the pane that holds it shows a part of its text's height
        // (unless the pane scrolls: content at a scroll area's fold is scrolled to by design).
        if (const QRect seen = b->visibleRegion().boundingRect();
            !seen.isEmpty() && seen.height() < b->height() && !in_scrolling_pane(b, root))
            out.push_back(std::string(b->metaObject()->className()) + " '" + to_std(b->text()) + "': " +
                          std::to_string(seen.height()) + " of its " + std::to_string(b->height()) + " px high shown");
        if (auto* push = qobject_cast<QPushButton*>(b)) {
            // The room inside the button's frame and padding, as its style lays it out.
            QStyleOptionButton opt;
            opt.initFrom(push);
            opt.text = push->text();
            opt.icon = push->icon();
            opt.iconSize = push->iconSize();
            const QRect room = push->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, push);
            int needs = push->fontMetrics().horizontalAdvance(QString(push->text()).remove(QLatin1Char('&')));
            if (!push->icon().isNull()) needs += push->iconSize().width() + 4;
            if (room.width() < needs) out.push_back(describe(b, b->text(), room.width(), needs));
            continue;
        }
        if (b->width() < b->sizeHint().width()) out.push_back(describe(b, b->text(), b->width(), b->sizeHint().width()));
    }
    // A choice in a table's cell shows its longest entry whole (the cell gives it no more room).
    for (QComboBox* c : root->findChildren<QComboBox*>()) {
        auto* view = c->parentWidget() ? qobject_cast<QAbstractItemView*>(c->parentWidget()->parentWidget()) : nullptr;
        if (!view || !c->isVisibleTo(root) || c->currentText().isEmpty()) continue;
        if (c->width() < c->sizeHint().width()) out.push_back(describe(c, c->currentText(), c->width(), c->sizeHint().width()));
    }
    for (QLabel* l : root->findChildren<QLabel*>()) {
        if (!l->isVisibleTo(root) || l->text().isEmpty() || l->wordWrap() || !l->pixmap().isNull()) continue;
        if (l->width() < l->sizeHint().width()) out.push_back(describe(l, l->text(), l->width(), l->sizeHint().width()));
    }
    return out;
}

// The header sections of every shown table and tree whose room is narrower than their text.
inline std::vector<std::string> clipped_headers(QWidget* root) {
    std::vector<std::string> out;
    for (QHeaderView* h : root->findChildren<QHeaderView*>()) {
        if (!h->isVisibleTo(root) || h->orientation() != Qt::Horizontal || !h->model()) continue;
        const int margin = 2 * h->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, h);
        for (int i = 0; i < h->count(); ++i) {
            if (h->isSectionHidden(i)) continue;
            const QString text = h->model()->headerData(i, Qt::Horizontal, Qt::DisplayRole).toString();
            if (text.isEmpty()) continue;
            // As drawn once its column is selected: a highlighting header bolds the title.
            QFont font = h->font();
            if (h->highlightSections()) font.setBold(true);
            const int needs = QFontMetrics(font).horizontalAdvance(text) + margin;
            // A last section that stretches to the view's edge has what the view gives.
            const bool open_end = i == h->count() - 1 && h->stretchLastSection();
            if (!open_end && h->sectionSize(i) < needs)
                out.push_back("header '" + to_std(text) + "': " + std::to_string(h->sectionSize(i)) + " px for " +
                              std::to_string(needs));
        }
    }
    return out;
}

// The columns of every shown table and tree whose first rows hold a text wider than the column,
// the last column excepted when it stretches to the view's edge.
inline std::vector<std::string> clipped_cells(QWidget* root) {
    std::vector<std::string> out;
    for (QAbstractItemView* view : root->findChildren<QAbstractItemView*>()) {
        auto* table = qobject_cast<QTableView*>(view);
        auto* tree = qobject_cast<QTreeView*>(view);
        if (!view->isVisibleTo(root) || !view->model() || (!table && !tree)) continue;
        QHeaderView* h = table ? table->horizontalHeader() : tree->header();
        if (!h->isVisibleTo(root)) continue;
        // The last column (a description, most often) may end in an ellipsis.
        for (int c = 0; c < h->count() - 1; ++c) {
            if (h->isSectionHidden(c)) continue;
            const int has = h->sectionSize(c);
            const int needs = view->sizeHintForColumn(c);
            if (has < needs)
                out.push_back("column '" + to_std(view->model()->headerData(c, Qt::Horizontal).toString()) +
                              "' (" + std::to_string(c) + "/" + std::to_string(h->count()) + "): " + std::to_string(has) + " px for " + std::to_string(needs));
        }
    }
    return out;
}

// Every shown table whose header ends well short of the table's right edge: columns of fixed
// widths in a wider window, with a bare strip beside them.
inline std::vector<std::string> short_headers(QWidget* root) {
    std::vector<std::string> out;
    for (QTableView* table : root->findChildren<QTableView*>()) {
        QHeaderView* h = table->horizontalHeader();
        if (!table->isVisibleTo(root) || !h->isVisibleTo(root) || h->count() == 0) continue;
        const int room = table->viewport()->width();
        if (h->length() < room * 9 / 10)
            out.push_back("table of '" + to_std(table->model()->headerData(0, Qt::Horizontal).toString()) +
                          "': its header spans " + std::to_string(h->length()) + " of " + std::to_string(room) + " px");
    }
    return out;
}

// Every shown table or tree that reaches past a pane that holds it (a splitter's side, a box),
// its own scroll bar with it, or whose columns run past its view with no scroll bar to reach them.
inline std::vector<std::string> tables_past_their_panes(QWidget* root) {
    std::vector<std::string> out;
    for (QAbstractItemView* view : root->findChildren<QAbstractItemView*>()) {
        auto* table = qobject_cast<QTableView*>(view);
        auto* tree = qobject_cast<QTreeView*>(view);
        if (!view->isVisibleTo(root) || !view->model() || (!table && !tree)) continue;
        const std::string name = "table of '" + to_std(view->model()->headerData(0, Qt::Horizontal).toString()) + "'";
        const QRect r(view->mapTo(root, QPoint(0, 0)), view->size());
        for (QWidget* up = view->parentWidget(); up && up != root; up = up->parentWidget()) {
            // A scroll area's content scrolls inside its view by design.
            if (qobject_cast<QAbstractScrollArea*>(up->parentWidget())) break;
            const QRect pane(up->mapTo(root, QPoint(0, 0)), up->size());
            if (!pane.contains(r)) {
                out.push_back(name + " at " + std::to_string(r.x()) + ".." + std::to_string(r.right()) +
                              " reaches past its pane at " + std::to_string(pane.x()) + ".." + std::to_string(pane.right()));
                break;
            }
        }
        QHeaderView* h = table ? table->horizontalHeader() : tree->header();
        if (h->isVisibleTo(root) && h->length() > view->viewport()->width() + 1 &&
            !view->horizontalScrollBar()->isVisible())
            out.push_back(name + ": its columns take " + std::to_string(h->length()) + " of " +
                          std::to_string(view->viewport()->width()) + " px, with no scroll bar to reach the rest");
    }
    return out;
}

// A tab's own wish: as wide as its title and icon ask, in the bar's style.
struct TabWish : QTabBar {
    static QSize of(const QTabBar* bar, int index) { return (bar->*(&TabWish::tabSizeHint))(index); }
};

// The tab titles of every shown tab bar that are not shown whole: a tab squeezed below its
// title's width (its title ends in an ellipsis, or is cut), or one the panes around the bar cut,
// in width or in height. Tabs behind a bar's scroll arrows are scrolled to by design.
inline std::vector<std::string> clipped_tabs(QWidget* root) {
    std::vector<std::string> out;
    for (QTabBar* bar : root->findChildren<QTabBar*>()) {
        if (!bar->isVisibleTo(root) || bar->count() == 0) continue;
        const QRect seen = bar->visibleRegion().boundingRect();
        for (int i = 0; i < bar->count(); ++i) {
            if (!bar->isTabVisible(i)) continue;
            const QString title = bar->tabText(i);
            const QRect tab = bar->tabRect(i);
            const int needs = TabWish::of(bar, i).width();
            if (!title.isEmpty() && tab.width() < needs) {
                out.push_back("tab '" + to_std(title) + "': " + std::to_string(tab.width()) + " px for " +
                              std::to_string(needs));
                continue;
            }
            if (bar->usesScrollButtons() && !bar->rect().contains(tab)) continue;
            if (!seen.isEmpty() && !seen.contains(tab.intersected(bar->rect())) && !in_scrolling_pane(bar, root))
                out.push_back("tab '" + to_std(title) + "': " + std::to_string(tab.width()) + "x" +
                              std::to_string(tab.height()) + ", cut to " + std::to_string(seen.width()) + "x" +
                              std::to_string(seen.height()) + " by what holds it");
        }
    }
    return out;
}

// Every shown label, button and group box whose text the panes around it cut: the part of it on
// the window is narrower or lower than the widget (content at a scroll area's fold excepted), and
// every group box narrower than its title.
inline std::vector<std::string> texts_cut_by_panes(QWidget* root) {
    std::vector<std::string> out;
    const auto cut = [&](QWidget* w, const QString& text) {
        if (!w->isVisibleTo(root) || text.isEmpty() || in_scrolling_pane(w, root)) return;
        // What the window and every pane between leave of it (siblings drawn over it aside).
        QRect seen = w->rect();
        for (QWidget* up = w->parentWidget(); up; up = up->isWindow() ? nullptr : up->parentWidget())
            seen = seen.intersected(QRect(w->mapFrom(up, QPoint(0, 0)), up->size()));
        if (seen.width() < w->width() || seen.height() < w->height())
            out.push_back(std::string(w->metaObject()->className()) + " '" + to_std(text) + "': " +
                          std::to_string(seen.width()) + "x" + std::to_string(seen.height()) + " of its " +
                          std::to_string(w->width()) + "x" + std::to_string(w->height()) + " shown");
    };
    for (QLabel* l : root->findChildren<QLabel*>())
        if (l->pixmap().isNull()) cut(l, l->text());
    for (QAbstractButton* b : root->findChildren<QAbstractButton*>()) cut(b, b->text());
    for (QGroupBox* g : root->findChildren<QGroupBox*>()) {
        if (!g->isVisibleTo(root) || g->title().isEmpty()) continue;
        const int needs = g->minimumSizeHint().width();
        if (g->width() < needs) out.push_back(describe(g, g->title(), g->width(), needs));
    }
    return out;
}

// What reaches the screen of `w` (under X11, the server's own picture of its window).
inline QImage on_screen(QWidget* w) {
    const QPoint at = w->mapTo(w->window(), QPoint(0, 0));
    QImage picture = w->screen()->grabWindow(w->window()->winId(), at.x(), at.y(), w->width(), w->height()).toImage();
    return picture.isNull() ? w->grab().toImage() : picture;
}

// The grey levels of `area` of `picture` (in widget coordinates), row by row.
struct Greys {
    const QImage& picture;
    QRect area;
    int at(int x, int y) const {
        const qreal ratio = picture.devicePixelRatio();
        return qGray(picture.pixel(int(x * ratio), int(y * ratio)));
    }
    // The most common tone, in steps of 8.
    int tone() const {
        std::map<int, int> tones;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x) ++tones[at(x, y) / 8];
        int tone = 0, most = -1;
        for (const auto& [t, count] : tones)
            if (count > most) std::tie(tone, most) = std::pair(t * 8 + 4, count);
        return tone;
    }
};

// The header sections of every shown table and tree whose title, as the screen shows it, runs into
// the section's right edge: a title with room ends a margin before it, an elided one in an
// ellipsis with the same margin; a cut one has ink up to the edge.
inline std::vector<std::string> headers_cut_on_screen(QWidget* root) {
    std::vector<std::string> out;
    for (QHeaderView* h : root->findChildren<QHeaderView*>()) {
        if (!h->isVisibleTo(root) || h->orientation() != Qt::Horizontal || !h->model() || h->height() < 8) continue;
        QWidget* port = h->viewport();
        const QImage picture = on_screen(port);
        const Greys greys{picture, port->rect()};
        for (int i = 0; i < h->count(); ++i) {
            const QString text = h->model()->headerData(i, Qt::Horizontal, Qt::DisplayRole).toString();
            if (h->isSectionHidden(i) || text.isEmpty()) continue;
            if (h->isSortIndicatorShown() && h->sortIndicatorSection() == i) continue;
            const int left = h->sectionViewportPosition(i), right = left + h->sectionSize(i) - 1;
            // Sections partly scrolled out of the view, or not on the screen at all (a pane's
            // content below its fold), are cut by design.
            if (left < 0 || right > port->width() - 1 || right - left < 12) continue;
            if (!port->visibleRegion().contains(QRect(left, 0, right - left + 1, port->height()))) continue;
            const int tone = Greys{picture, QRect(left + 1, 1, right - left - 1, port->height() - 2)}.tone();
            // The band just inside the edge (the edge itself is the section's border line).
            int ink = 0;
            for (int x = right - 3; x <= right - 2; ++x)
                for (int y = 3; y < port->height() - 3; ++y) ink += std::abs(greys.at(x, y) - tone) > 60;
            if (ink >= 3) out.push_back("header '" + to_std(text) + "' runs into its section's edge on the screen");
        }
    }
    return out;
}

// ---- Texts read from the screen ----
// Each text a window shows is drawn anew, word by word, in its widget's font at the screen's
// scale, and looked for in what the screen shows of that widget: every letter of every word must
// be found there in order. A word cut by an edge, covered by a neighbour or drawn in another
// size or font loses the letters that are not where they should be.

// Ink softened by a pixel's width: at a fractional scale a letter is smoothed a little differently
// at each fraction of a pixel it starts at.
inline cv::Mat softened(const cv::Mat& ink) {
    cv::Mat out;
    cv::GaussianBlur(ink, out, cv::Size(3, 3), 0.8);
    return out;
}

// How strongly each pixel of `grey` stands out of its row's most common tone, as floats: a
// button's face may shade from top to bottom.
inline cv::Mat ink_of(const cv::Mat& grey) {
    cv::Mat out(grey.rows, grey.cols, CV_32F);
    for (int y = 0; y < grey.rows; ++y) {
        int counts[256] = {};
        for (int x = 0; x < grey.cols; ++x) ++counts[grey.at<uchar>(y, x)];
        const int tone = int(std::max_element(std::begin(counts), std::end(counts)) - std::begin(counts));
        for (int x = 0; x < grey.cols; ++x) out.at<float>(y, x) = float(std::abs(int(grey.at<uchar>(y, x)) - tone));
    }
    return softened(out);
}

// The normalised correlation of two ink pictures of one size; 0 when either is flat.
inline double likeness(const cv::Mat& a, const cv::Mat& b) {
    cv::Scalar ma, sa, mb, sb;
    cv::meanStdDev(a, ma, sa);
    cv::meanStdDev(b, mb, sb);
    if (sa[0] < 1e-3 || sb[0] < 1e-3) return 0.0;
    const double n = double(a.total());
    return ((a - ma[0]).dot(b - mb[0]) / n) / (sa[0] * sb[0]);
}

// The visible text of a button or label: a mnemonic's marker is not drawn.
inline QString shown_text(QString text) {
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    text.remove(QLatin1Char('&'));
    text.replace(QLatin1Char('\x01'), QLatin1Char('&'));
    return text;
}

// A text with where the screen shows it (window coordinates) and in which fonts it may be drawn.
struct ShownText {
    const QWidget* owner;
    QString text;
    QRect area;
    std::vector<QFont> fonts;
    // The whole text its widget shows when it is drawn over several lines, one ShownText a line.
    QString whole = QString();
};

// The texts of `root` that its widgets draw themselves: labels, buttons, entries, choices, group
// box titles, tab titles and header titles. Parts of a scroll area's content beyond its view are
// scrolled to by design, and are left out.
inline std::vector<ShownText> texts_drawn(QWidget* root) {
    std::vector<ShownText> out;
    const auto in_view = [root](const QWidget* w, const QRect& r) {
        for (const QWidget* up = w; up && up != root; up = up->parentWidget())
            if (auto* area = qobject_cast<const QAbstractScrollArea*>(up->parentWidget());
                area && area->viewport() == up && !QRect(up->mapTo(root, QPoint(0, 0)), up->size()).contains(r))
                return false;
        return true;
    };
    const auto add = [&](const QWidget* w, const QString& text, const QRect& local, std::vector<QFont> fonts = {}) {
        if (!w->isVisibleTo(root) || text.trimmed().isEmpty() || local.isEmpty()) return;
        const QRect r(w->mapTo(root, local.topLeft()), local.size());
        if (!in_view(w, r)) return;
        if (fonts.empty()) fonts.push_back(w->font());
        out.push_back({w, text, r, std::move(fonts)});
    };
    for (QLabel* l : root->findChildren<QLabel*>()) {
        // Rich text is laid out by its own document, in fonts of its own.
        if (!l->pixmap().isNull() || l->textFormat() == Qt::RichText ||
            (l->textFormat() == Qt::AutoText && Qt::mightBeRichText(l->text())))
            continue;
        // A wrapped text is broken where its layout finds room, inside long words too; its room is
        // the tree's to check.
        if (l->wordWrap()) continue;
        add(l, l->buddy() ? shown_text(l->text()) : l->text(), l->rect());
    }
    for (QAbstractButton* b : root->findChildren<QAbstractButton*>()) {
        if (auto* tool = qobject_cast<QToolButton*>(b);
            tool && tool->toolButtonStyle() == Qt::ToolButtonIconOnly && !tool->icon().isNull())
            continue;
        add(b, shown_text(b->text()), b->rect());
    }
    for (QLineEdit* e : root->findChildren<QLineEdit*>()) {
        if (e->echoMode() != QLineEdit::Normal) continue;
        // A tag entry that breaks a long name over lines is read line by line.
        const auto* tag = qobject_cast<TagNameEdit*>(e);
        const std::vector<TagNameEdit::Line> lines = tag ? tag->wrapped_lines() : std::vector<TagNameEdit::Line>{};
        if (lines.empty()) {
            add(e, e->text(), e->rect());
            continue;
        }
        const std::size_t first = out.size();
        for (const TagNameEdit::Line& l : lines) add(e, l.text, l.area.adjusted(-2, -1, 2, 1));
        for (std::size_t i = first; i < out.size(); ++i) out[i].whole = e->text();
        // A line out of the view leaves the name unread.
        if (out.size() - first != lines.size()) out.resize(first);
    }
    // A choice too long for its box ends in the style's ellipsis, which is what must show whole.
    for (QComboBox* c : root->findChildren<QComboBox*>()) {
        // The file dialog's folder list draws its path in a way of its own.
        if (c->isEditable() || qobject_cast<QFileDialog*>(c->window())) continue;
        QStyleOptionComboBox opt;
        opt.initFrom(c);
        opt.currentText = c->currentText();
        const QRect field = c->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, c);
        const int icon = c->itemIcon(c->currentIndex()).isNull() ? 0 : c->iconSize().width() + 4;
        add(c, c->fontMetrics().elidedText(c->currentText(), Qt::ElideRight, field.width() - icon), c->rect());
    }
    for (QGroupBox* g : root->findChildren<QGroupBox*>()) {
        QStyleOptionGroupBox opt;
        opt.initFrom(g);
        opt.text = g->title();
        opt.subControls = QStyle::SC_GroupBoxLabel;
        add(g, shown_text(g->title()), g->style()->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxLabel, g));
    }
    for (QTabBar* bar : root->findChildren<QTabBar*>()) {
        // A style may draw the selected tab's title bold.
        QFont bold = bar->font();
        bold.setBold(true);
        for (int i = 0; i < bar->count(); ++i)
            if (bar->isTabVisible(i) && bar->rect().contains(bar->tabRect(i)))
                add(bar, shown_text(bar->tabText(i)), bar->tabRect(i), {bar->font(), bold});
    }
    for (QHeaderView* h : root->findChildren<QHeaderView*>()) {
        if (h->orientation() != Qt::Horizontal || !h->model()) continue;
        QFont bold = h->font();
        bold.setBold(true);
        for (int i = 0; i < h->count(); ++i) {
            const int left = h->sectionViewportPosition(i);
            // Sections scrolled out of the view, or the one with the sort arrow, are not read.
            if (h->isSectionHidden(i) || left < 0 || left + h->sectionSize(i) > h->viewport()->width()) continue;
            if (h->isSortIndicatorShown() && h->sortIndicatorSection() == i) continue;
            // The current column's title is drawn bold.
            add(h->viewport(), h->model()->headerData(i, Qt::Horizontal, Qt::DisplayRole).toString(),
                QRect(left, 0, h->sectionSize(i), h->viewport()->height()), {h->font(), bold});
        }
    }
    return out;
}

// What the screen shows of one text: the words of it not found whole, each with the part of it
// that was found (empty when all are whole).
// A word drawn black on white in `font` at the screen's pixel ratio, as a widget draws it, in grey.
inline QImage drawn_grey(const QString& word, const QFont& font, double ratio) {
    const QFontMetrics fm(font);
    QImage drawn(int(std::ceil((fm.horizontalAdvance(word) + 4) * ratio)), int(std::ceil((fm.height() + 2) * ratio)),
                 QImage::Format_RGB32);
    drawn.setDevicePixelRatio(ratio);
    drawn.fill(Qt::white);
    {
        QPainter p(&drawn);
        p.setFont(font);
        p.setPen(Qt::black);
        p.drawText(QPointF(2, 1 + fm.ascent()), word);
    }
    // Drawn in colour, as on the screen: a grey picture takes its text unsmoothed.
    return drawn.convertToFormat(QImage::Format_Grayscale8);
}

inline std::vector<std::string> text_unread(const cv::Mat& screen_grey, double ratio, const ShownText& t) {
    std::vector<std::string> out;
    const QRect px(int(std::floor(t.area.x() * ratio)), int(std::floor(t.area.y() * ratio)),
                   int(std::ceil(t.area.width() * ratio)), int(std::ceil(t.area.height() * ratio)));
    const cv::Rect clip = cv::Rect(px.x(), px.y(), px.width(), px.height()) & cv::Rect(0, 0, screen_grey.cols, screen_grey.rows);
    const std::string what = std::string(t.owner->metaObject()->className()) + " '" + to_std(t.text) + "'";
    if (clip.width <= 0 || clip.height <= 0) return {what + ": not on the screen"};
    const cv::Mat seen = ink_of(screen_grey(clip));
    for (const QString& word : t.text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)) {
        std::string best_fault;
        for (const QFont& font : t.fonts) {
            const QFontMetrics fm(font);
            QImage word_grey = drawn_grey(word, font, ratio);
            cv::Mat ref_grey(word_grey.height(), word_grey.width(), CV_8UC1, word_grey.bits(),
                             std::size_t(word_grey.bytesPerLine()));
            cv::Mat ref;
            ref_grey.convertTo(ref, CV_32F);
            ref = 255.0f - ref;
            // Trim the drawing to its ink.
            cv::Mat mask = ref > 40;
            const cv::Rect inked = cv::boundingRect(mask);
            if (inked.empty()) break;
            ref = softened(ref(inked).clone());
            if (ref.cols > seen.cols || ref.rows > seen.rows) {
                best_fault = "'" + to_std(word) + "' needs " + std::to_string(ref.cols) + "x" + std::to_string(ref.rows) +
                             " px of ink, its box shows " + std::to_string(seen.cols) + "x" + std::to_string(seen.rows);
                continue;
            }
            cv::Mat scores;
            cv::matchTemplate(seen, ref, scores, cv::TM_CCOEFF_NORMED);
            cv::patchNaNs(scores, 0.0);
            // Either way round: light letters on a selection's band stand out of the row's tone
            // as gaps in ink, which match best as the most negative score.
            cv::Point most, least;
            cv::minMaxLoc(scores, nullptr, nullptr, &least, &most);
            int whole = 0;
            bool all = false;
            for (const cv::Point at : {most, least}) {
                // Letter by letter at that place, each allowed a pixel either way.
                int here = 0;
                bool every = true;
                for (int i = 0; i < word.size(); ++i) {
                    const int from = std::max(0, int(std::floor((2 + fm.horizontalAdvance(word.left(i))) * ratio)) - inked.x);
                    const int to = std::min(ref.cols, int(std::ceil((2 + fm.horizontalAdvance(word.left(i + 1))) * ratio)) - inked.x);
                    const cv::Mat letter = to - from >= 2 ? ref(cv::Rect(from, 0, to - from, ref.rows)) : cv::Mat();
                    // Punctuation carries too little ink to tell; the letters beside it tell a cut.
                    if (letter.empty() || word[i].isPunct() || cv::countNonZero(letter > 60) < 2) {
                        if (here == i) here = i + 1;
                        continue;
                    }
                    double found = 0.0;
                    for (int dy = -1; dy <= 1; ++dy)
                        for (int dx = -1; dx <= 1; ++dx) {
                            const cv::Rect there(at.x + from + dx, at.y + dy, to - from, ref.rows);
                            if ((there & cv::Rect(0, 0, seen.cols, seen.rows)) != there) continue;
                            found = std::max(found, std::abs(likeness(letter, seen(there))));
                        }
                    if (found < 0.5) {
                        every = false;
                        break;
                    }
                    here = i + 1;
                }
                whole = std::max(whole, here);
                if (every) {
                    all = true;
                    break;
                }
            }
            if (all) {
                best_fault.clear();
                break;
            }
            if (best_fault.empty())
                best_fault = "'" + to_std(word) + "' reads only as far as '" + to_std(word.left(whole)) + "'";
        }
        if (!best_fault.empty()) out.push_back(what + ": " + best_fault + " on the screen");
    }
    return out;
}

// The texts of `win` that the screen does not show whole (`read`, when given, gets each text
// found whole).
inline std::vector<std::string> screen_reading(QWidget* win, std::set<std::string>* read) {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return {};
    const QImage shot = win->screen()->grabWindow(win->winId(), 0, 0, win->width(), win->height()).toImage();
    if (shot.isNull() || win->width() <= 0) return {"the window's picture could not be taken from the screen"};
    const QImage grey = shot.convertToFormat(QImage::Format_Grayscale8);
    const cv::Mat screen_grey(grey.height(), grey.width(), CV_8UC1, const_cast<uchar*>(grey.bits()),
                              std::size_t(grey.bytesPerLine()));
    const double ratio = double(grey.width()) / win->width();
    std::vector<std::string> out;
    // A text drawn over lines is read whole when every line of it is.
    std::map<std::pair<const QWidget*, QString>, bool> lines_whole;
    for (const ShownText& t : texts_drawn(win)) {
        std::vector<std::string> faults = text_unread(screen_grey, ratio, t);
        if (!t.whole.isEmpty()) {
            auto [at, fresh] = lines_whole.try_emplace({t.owner, t.whole}, true);
            at->second = at->second && faults.empty();
        } else if (faults.empty() && read) {
            read->insert(to_std(t.text));
        }
        for (std::string& f : faults) out.push_back(std::move(f));
    }
    if (read)
        for (const auto& [key, whole] : lines_whole)
            if (whole) read->insert(to_std(key.second));
    return out;
}

inline std::vector<std::string> texts_unread_on_screen(QWidget* win) { return screen_reading(win, nullptr); }

// The faults of one spin box whose up or down button shows no arrow: a flat bar, all one tone.
inline std::vector<std::string> arrowless(QAbstractSpinBox* spin) {
    std::vector<std::string> out;
    QStyleOptionSpinBox opt;
    opt.initFrom(spin);
    opt.subControls = QStyle::SC_All;
    opt.buttonSymbols = spin->buttonSymbols();
    opt.frame = spin->hasFrame();
    opt.stepEnabled = QAbstractSpinBox::StepUpEnabled | QAbstractSpinBox::StepDownEnabled;
    const QImage picture = on_screen(spin);
    for (const QStyle::SubControl part : {QStyle::SC_SpinBoxUp, QStyle::SC_SpinBoxDown}) {
        const QRect button = spin->style()->subControlRect(QStyle::CC_SpinBox, &opt, part, spin);
        // The button's own tone is its most common one; ink is what stands far from it.
        const Greys greys{picture, button};
        const int tone = greys.tone();
        // An arrow is rows of ink of growing width; edges and bars are rows of one width,
        // across the whole button.
        std::set<int> widths;
        for (int y = button.top(); y <= button.bottom(); ++y) {
            int ink = 0;
            for (int x = button.left(); x <= button.right(); ++x)
                if (std::abs(greys.at(x, y) - tone) > 50) ++ink;
            if (ink > 0 && ink < button.width() * 3 / 4) widths.insert(ink);
        }
        if (widths.size() < 3)
            out.push_back(std::string(spin->metaObject()->className()) + " '" + to_std(spin->text()) + "': its " +
                          (part == QStyle::SC_SpinBoxUp ? "up" : "down") + " button shows no arrow");
    }
    return out;
}

// The fault of one check box whose box is not drawn: no frame stands out of the ground around
// its indicator, ticked or not.
inline std::vector<std::string> boxless(QCheckBox* box) {
    QStyleOptionButton opt;
    opt.initFrom(box);
    opt.text = box->text();
    const QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &opt, box);
    const QImage picture = on_screen(box);
    const int ground = Greys{picture, box->rect()}.tone();
    const Greys greys{picture, indicator.intersected(box->rect())};
    const QRect r = greys.area;
    // A frame is two columns and two rows of ink, each over most of the indicator.
    int columns = 0, rows = 0;
    for (int x = r.left(); x <= r.right(); ++x) {
        int ink = 0;
        for (int y = r.top(); y <= r.bottom(); ++y) ink += std::abs(greys.at(x, y) - ground) > 40;
        columns += ink >= r.height() * 2 / 3;
    }
    for (int y = r.top(); y <= r.bottom(); ++y) {
        int ink = 0;
        for (int x = r.left(); x <= r.right(); ++x) ink += std::abs(greys.at(x, y) - ground) > 40;
        rows += ink >= r.width() * 2 / 3;
    }
    if (r.width() >= 6 && columns >= 2 && rows >= 2) return {};
    return {"QCheckBox '" + to_std(box->text()) + "' (" + (box->isChecked() ? "ticked" : "unticked") +
            "): draws no box"};
}

// The same once the window is on the screen: on a busy machine the X server's picture of a
// window just shown may still lack its first paint, so a fault is looked at again for a while.
template <typename Check>
std::vector<std::string> on_screen_faults(QWidget* root, Check check) {
    if (QGuiApplication::platformName() == QLatin1String("xcb")) (void)QTest::qWaitForWindowExposed(root->window(), 5000);
    std::vector<std::string> out = check();
    for (int attempt = 0; attempt < 20 && !out.empty(); ++attempt) {
        QTest::qWait(100);
        out = check();
    }
    return out;
}

// Every shown spin box of `root` whose buttons show no arrows.
inline std::vector<std::string> arrowless_spin_boxes(QWidget* root) {
    return on_screen_faults(root, [root] {
        std::vector<std::string> out;
        for (QAbstractSpinBox* spin : root->findChildren<QAbstractSpinBox*>()) {
            // A disabled box shows its arrows in the style's faint disabled look.
            if (!spin->isVisibleTo(root) || !spin->isEnabled() || spin->buttonSymbols() == QAbstractSpinBox::NoButtons)
                continue;
            for (std::string& f : arrowless(spin)) out.push_back(std::move(f));
        }
        return out;
    });
}

// Every spin box and check box of a scrolled form, each brought into the view of its scroll
// area first and looked at on the screen: spin boxes that show no arrows, check boxes no box.
inline std::vector<std::string> controls_drawn_wrong(QWidget* root) {
    std::vector<std::string> out;
    // The whole control (ensureWidgetVisible brings only an entry's cursor into view).
    const auto bring_into_view = [](QWidget* w) {
        for (QWidget* p = w->parentWidget(); p; p = p->parentWidget())
            if (auto* area = qobject_cast<QScrollArea*>(p); area && area->widget()) {
                const QRect r(w->mapTo(area->widget(), QPoint(0, 0)), w->size());
                area->ensureVisible(r.center().x(), r.center().y(), r.width() / 2 + 1, r.height() / 2 + 1);
            }
        QApplication::processEvents();
    };
    for (QAbstractSpinBox* spin : root->findChildren<QAbstractSpinBox*>()) {
        if (!spin->isVisibleTo(root) || spin->buttonSymbols() == QAbstractSpinBox::NoButtons) continue;
        for (std::string& f : on_screen_faults(root, [&] {
                 bring_into_view(spin);
                 return arrowless(spin);
             }))
            out.push_back(std::move(f));
    }
    for (QCheckBox* box : root->findChildren<QCheckBox*>()) {
        if (!box->isVisibleTo(root)) continue;
        for (std::string& f : on_screen_faults(root, [&] {
                 bring_into_view(box);
                 return boxless(box);
             }))
            out.push_back(std::move(f));
    }
    return out;
}

// Every shown one-line entry whose text is wider than the room inside its frame: the entry
// shows only the part around its cursor.
inline std::vector<std::string> clipped_entries(QWidget* root) {
    std::vector<std::string> out;
    for (QLineEdit* e : root->findChildren<QLineEdit*>()) {
        if (!e->isVisibleTo(root) || e->text().isEmpty()) continue;
        // Spin boxes and combo boxes size their own entry to their values.
        if (qobject_cast<QAbstractSpinBox*>(e->parentWidget()) || e->parentWidget()->inherits("QComboBox")) continue;
        // A tag entry that breaks its name over lines shows it whole; the screen reading checks it.
        if (auto* tag = qobject_cast<TagNameEdit*>(e); tag && !tag->wrapped_lines().empty()) continue;
        QStyleOptionFrame opt;
        opt.initFrom(e);
        opt.lineWidth = e->hasFrame() ? e->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, e) : 0;
        const QMargins margins = e->textMargins();
        // Qt keeps two pixels clear on either side of the text.
        const int room = e->style()->subElementRect(QStyle::SE_LineEditContents, &opt, e).width() - margins.left() -
                         margins.right() - 4;
        const int needs = e->fontMetrics().horizontalAdvance(e->text());
        if (room < needs) out.push_back(describe(e, e->text(), room, needs));
    }
    return out;
}

inline void show_and_settle(QWidget& w) {
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    QApplication::processEvents();
}

using DefaultSizeTexts = IsolatedSettings;

// Writes a project of one screen holding `widgets`, with the project sections of `more`, to
// `file`, as the studio saves it.
inline void write_project(const std::filesystem::path& file, const Json& widgets, const Json& more = Json::object()) {
    Json project = {{"version", 1},
                          {"screens", Json::array({Json{{"screen_id", 1},
                                                        {"name", "Screen 1"},
                                                        {"master_id", nullptr},
                                                        {"canvas", Json{{"widgets", widgets}}}}})},
                          {"tags", Json::array({Json{{"name", "Level"}, {"data_type", "REAL"}}})}};
    for (const auto& [key, value] : more.items()) project[key] = value;
    std::ofstream(file) << project.dump(2);
}

// Shows `w` at `size` and opens `file` in it, as a user opens a project.
inline void open_in_studio(MainWindow& w, const std::filesystem::path& file, QSize size) {
    w.resize(size);
    show_and_settle(w);
    w._files.load_project(file.string());
}

// Every shown child of `win` that reaches past the window's edge (scrolled content inside a
// scroll area's view excepted: its view clips it by design), and the window itself when its frame
// reaches past the screen's available area.
inline std::vector<std::string> outside_parts(QWidget* win) {
    std::vector<std::string> out;
    const QRect room = win->rect();
    for (QWidget* child : win->findChildren<QWidget*>()) {
        if (!child->isVisibleTo(win) || child->isWindow()) continue;
        bool scrolled = false;
        for (QWidget* up = child->parentWidget(); up && up != win && !scrolled; up = up->parentWidget())
            if (auto* area = qobject_cast<QAbstractScrollArea*>(up->parentWidget()); area && area->viewport() == up)
                scrolled = true;
        if (scrolled) continue;
        const QRect r(child->mapTo(win, QPoint(0, 0)), child->size());
        if (!room.contains(r))
            out.push_back(std::string(child->metaObject()->className()) + " '" + to_std(child->objectName()) +
                          "' at " + std::to_string(r.x()) + "," + std::to_string(r.y()) + " " +
                          std::to_string(r.width()) + "x" + std::to_string(r.height()) + " outside its window of " +
                          std::to_string(room.width()) + "x" + std::to_string(room.height()));
    }
    if (QScreen* screen = win->screen()) {
        const QRect frame = win->frameGeometry(), avail = screen->availableGeometry();
        if (!avail.contains(frame))
            out.push_back("the window's frame " + std::to_string(frame.width()) + "x" + std::to_string(frame.height()) +
                          " at " + std::to_string(frame.x()) + "," + std::to_string(frame.y()) +
                          " reaches past the screen's " + std::to_string(avail.width()) + "x" +
                          std::to_string(avail.height()));
    }
    return out;
}

// The window's frame once it has come to rest (the window manager frames and places a new window,
// and a window may grow for its rows, a round trip or two after it is shown), when it reaches past
// the available area of its screen.
inline std::vector<std::string> frame_past_the_screen(QWidget* win) {
    QScreen* screen = win->screen();
    if (!screen || QGuiApplication::platformName() != QLatin1String("xcb")) return {};
    QRect frame = win->frameGeometry();
    QElapsedTimer still, waited;
    still.start();
    waited.start();
    while (still.elapsed() < 300 && waited.elapsed() < 3000) {
        QTest::qWait(20);
        if (win->frameGeometry() != frame) {
            frame = win->frameGeometry();
            still.restart();
        }
    }
    const QRect avail = screen->availableGeometry();
    if (avail.contains(frame)) return {};
    return {"the window's frame " + std::to_string(frame.width()) + "x" + std::to_string(frame.height()) + " at " +
            std::to_string(frame.x()) + "," + std::to_string(frame.y()) + " comes to rest past the screen's " +
            std::to_string(avail.width()) + "x" + std::to_string(avail.height()) + " at " + std::to_string(avail.x()) +
            "," + std::to_string(avail.y())};
}

// The words the reader finds in `area` of the screen (global coordinates), enlarged, dark on light.
inline std::vector<std::string> screen_words(const QRect& area) {
    const QImage shot = QGuiApplication::primaryScreen()
                            ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
                            .toImage()
                            .convertToFormat(QImage::Format_Grayscale8);
    cv::Mat grey(shot.height(), shot.width(), CV_8UC1, const_cast<uchar*>(shot.bits()),
                 static_cast<std::size_t>(shot.bytesPerLine()));
    // Letters and ground in two tones, each way round (light text on a title bar's colour, dark
    // text on a panel): the reader wants dark letters on white, and the way that reads more
    // letters is the one.
    cv::Mat big;
    cv::resize(grey, big, cv::Size(), 3.0, 3.0, cv::INTER_CUBIC);
    cv::Mat two_tones;
    cv::threshold(big, two_tones, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    std::vector<std::string> out;
    std::size_t most = 0;
    for (const bool negative : {false, true}) {
        cv::Mat page = two_tones.clone();
        if (negative) cv::bitwise_not(page, page);
        cv::Mat bgr;
        cv::cvtColor(page, bgr, cv::COLOR_GRAY2BGR);
        std::vector<std::string> words;
        std::size_t letters = 0;
        for (const vision::OcrWord& word : vision::read_text(bgr, "eng", "", 30.0).words) {
            words.push_back(word.text);
            letters += static_cast<std::size_t>(std::count_if(word.text.begin(), word.text.end(),
                                                              [](unsigned char c) { return std::isalpha(c); }));
        }
        if (letters > most || out.empty()) {
            most = letters;
            out = std::move(words);
        }
    }
    return out;
}

inline std::string joined(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& w : words) out += (out.empty() ? "" : " ") + w;
    return out;
}

// Runs `open`, which shows a modal window of type W and waits in it; `look` sees that window once
// it is exposed, then the window is cancelled. False when no such window came.
template <typename W>
bool look_at_modal(const std::function<void()>& open, const std::function<void(W&)>& look) {
    bool seen = false;
    QTimer tick;
    tick.setInterval(50);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        auto* d = qobject_cast<W*>(QApplication::activeModalWidget());
        if (seen || !d || !d->isVisible()) return;
        seen = true;
        tick.stop();
        (void)QTest::qWaitForWindowExposed(d, 5000);
        QTest::qWait(100);
        look(*d);
        d->reject();
    });
    tick.start();
    open();
    return seen;
}

// The visible window of type W, waited for a while; null when none shows.
template <typename W>
W* shown_window() {
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 5000) {
        for (QWidget* t : QApplication::topLevelWidgets())
            if (auto* found = qobject_cast<W*>(t); found && found->isVisible() && QTest::qWaitForWindowExposed(found))
                return found;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return nullptr;
}

// The window manager's title bar above `window`, as the screen shows it: the band between the top
// of the frame it drew and the window's own top. Empty when no window manager frames it.
inline QRect title_bar(const QWidget& window) {
    QElapsedTimer waited;
    waited.start();
    while (window.frameGeometry().top() >= window.geometry().top() && waited.elapsed() < 3000) QTest::qWait(50);
    // The frame is painted after it is made.
    QTest::qWait(300);
    const QRect frame = window.frameGeometry();
    return QRect(frame.left(), frame.top(), frame.width(), window.geometry().top() - frame.top());
}

// The sequence designer that a project of one sequence of `steps`, written to `file` and opened in
// `w` as a user opens it, shows on its step `step`; null when none shows.
inline SequenceDesignerDialog* open_designer_on(MainWindow& w, const std::filesystem::path& file, const std::string& seq,
                                         const Json& steps, int step) {
    write_project(file, Json::array(),
                  Json{{"sequences", Json::array({Json{{"sequence_id", 1}, {"name", seq}, {"start_condition", Json::array()},
                                                       {"steps", steps}}})}});
    open_in_studio(w, file, QSize(1366, 728));
    w._items._jump_to_sequence(1, step);
    return shown_window<SequenceDesignerDialog>();
}

}  // namespace velquor::test::screen_texts
