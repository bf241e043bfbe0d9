// The studio's main windows and dialogs at their default size and font: every button and
// one-line label shows its whole text, as measured by its own font metrics and size hint.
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

namespace velquor::test {
namespace {

std::string describe(const QWidget* w, const QString& text, int has, int needs) {
    return std::string(w->metaObject()->className()) + " '" + to_std(text) + "': " + std::to_string(has) + " px for " +
           std::to_string(needs);
}

// Whether `w` sits in a scroll area of `root` whose view scrolls now (its vertical bar shows).
bool in_scrolling_pane(const QWidget* w, const QWidget* root) {
    for (const QWidget* up = w->parentWidget(); up && up != root; up = up->parentWidget())
        if (auto* area = qobject_cast<const QAbstractScrollArea*>(up))
            if (area->verticalScrollBar()->isVisible()) return true;
    return false;
}

// Every visible text of `root` that does not fit the room it is given.
std::vector<std::string> clipped_texts(QWidget* root) {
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
std::vector<std::string> clipped_headers(QWidget* root) {
    std::vector<std::string> out;
    for (QHeaderView* h : root->findChildren<QHeaderView*>()) {
        if (!h->isVisibleTo(root) || h->orientation() != Qt::Horizontal || !h->model()) continue;
        const int margin = 2 * h->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, h);
        for (int i = 0; i < h->count(); ++i) {
            if (h->isSectionHidden(i)) continue;
            const QString text = h->model()->headerData(i, Qt::Horizontal, Qt::DisplayRole).toString();
            if (text.isEmpty()) continue;
            const int needs = h->fontMetrics().horizontalAdvance(text) + margin;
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
std::vector<std::string> clipped_cells(QWidget* root) {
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
std::vector<std::string> short_headers(QWidget* root) {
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
std::vector<std::string> tables_past_their_panes(QWidget* root) {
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
std::vector<std::string> clipped_tabs(QWidget* root) {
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
std::vector<std::string> texts_cut_by_panes(QWidget* root) {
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
QImage on_screen(QWidget* w) {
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
std::vector<std::string> headers_cut_on_screen(QWidget* root) {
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
cv::Mat softened(const cv::Mat& ink) {
    cv::Mat out;
    cv::GaussianBlur(ink, out, cv::Size(3, 3), 0.8);
    return out;
}

// How strongly each pixel of `grey` stands out of its row's most common tone, as floats: a
// button's face may shade from top to bottom.
cv::Mat ink_of(const cv::Mat& grey) {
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
double likeness(const cv::Mat& a, const cv::Mat& b) {
    cv::Scalar ma, sa, mb, sb;
    cv::meanStdDev(a, ma, sa);
    cv::meanStdDev(b, mb, sb);
    if (sa[0] < 1e-3 || sb[0] < 1e-3) return 0.0;
    const double n = double(a.total());
    return ((a - ma[0]).dot(b - mb[0]) / n) / (sa[0] * sb[0]);
}

// The visible text of a button or label: a mnemonic's marker is not drawn.
QString shown_text(QString text) {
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
};

// The texts of `root` that its widgets draw themselves: labels, buttons, entries, choices, group
// box titles, tab titles and header titles. Parts of a scroll area's content beyond its view are
// scrolled to by design, and are left out.
std::vector<ShownText> texts_drawn(QWidget* root) {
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
    for (QLineEdit* e : root->findChildren<QLineEdit*>())
        if (e->echoMode() == QLineEdit::Normal) add(e, e->text(), e->rect());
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
std::vector<std::string> text_unread(const cv::Mat& screen_grey, double ratio, const ShownText& t) {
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
            QImage drawn_grey = drawn.convertToFormat(QImage::Format_Grayscale8);
            cv::Mat ref_grey(drawn_grey.height(), drawn_grey.width(), CV_8UC1, drawn_grey.bits(),
                             std::size_t(drawn_grey.bytesPerLine()));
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
std::vector<std::string> screen_reading(QWidget* win, std::set<std::string>* read) {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return {};
    const QImage shot = win->screen()->grabWindow(win->winId(), 0, 0, win->width(), win->height()).toImage();
    if (shot.isNull() || win->width() <= 0) return {"the window's picture could not be taken from the screen"};
    const QImage grey = shot.convertToFormat(QImage::Format_Grayscale8);
    const cv::Mat screen_grey(grey.height(), grey.width(), CV_8UC1, const_cast<uchar*>(grey.bits()),
                              std::size_t(grey.bytesPerLine()));
    const double ratio = double(grey.width()) / win->width();
    std::vector<std::string> out;
    for (const ShownText& t : texts_drawn(win)) {
        std::vector<std::string> faults = text_unread(screen_grey, ratio, t);
        if (faults.empty() && read) read->insert(to_std(t.text));
        for (std::string& f : faults) out.push_back(std::move(f));
    }
    return out;
}

std::vector<std::string> texts_unread_on_screen(QWidget* win) { return screen_reading(win, nullptr); }

// The faults of one spin box whose up or down button shows no arrow: a flat bar, all one tone.
std::vector<std::string> arrowless(QAbstractSpinBox* spin) {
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
std::vector<std::string> boxless(QCheckBox* box) {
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
std::vector<std::string> arrowless_spin_boxes(QWidget* root) {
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
std::vector<std::string> controls_drawn_wrong(QWidget* root) {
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
std::vector<std::string> clipped_entries(QWidget* root) {
    std::vector<std::string> out;
    for (QLineEdit* e : root->findChildren<QLineEdit*>()) {
        if (!e->isVisibleTo(root) || e->text().isEmpty()) continue;
        // Spin boxes and combo boxes size their own entry to their values.
        if (qobject_cast<QAbstractSpinBox*>(e->parentWidget()) || e->parentWidget()->inherits("QComboBox")) continue;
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

void show_and_settle(QWidget& w) {
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    QApplication::processEvents();
}

using DefaultSizeTexts = IsolatedSettings;

TEST_F(DefaultSizeTexts, TheMainWindowAndItsTagPanelShowEveryTextWhole) {
    MainWindow w;
    // Maximised on a small laptop screen, as the studio starts.
    w.resize(1366, 728);
    show_and_settle(w);
    // Each tab of the left pane in turn (the tag panel's buttons are on the second).
    for (int i = 0; i < w._left_tabs->count(); ++i) {
        SCOPED_TRACE(to_std(w._left_tabs->tabText(i)));
        w._left_tabs->setCurrentIndex(i);
        QApplication::processEvents();
        EXPECT_THAT(clipped_texts(&w), ::testing::IsEmpty());
        EXPECT_THAT(arrowless_spin_boxes(&w), ::testing::IsEmpty());
    }
}

// A status message given before the window is first shown (a screen of the project opened at
// start-up that cannot be loaded) is not painted over the Zone, Grid and Zoom labels: they stay
// hidden under it and come back once it goes.
TEST_F(DefaultSizeTexts, AStatusMessageFromBeforeTheFirstShowingHidesTheZoneGridAndZoomLabels) {
    MainWindow w;
    w.resize(1366, 728);
    w.statusBar()->showMessage(QStringLiteral("This screen could not be loaded: a test"), 60000);
    show_and_settle(w);
    for (QLabel* l : {w._shell.lbl_zone, w._shell.lbl_grid, w._shell.lbl_zoom})
        EXPECT_FALSE(l->isVisible()) << to_std(l->text()) << " shows under the message";
    w.statusBar()->clearMessage();
    QApplication::processEvents();
    for (QLabel* l : {w._shell.lbl_zone, w._shell.lbl_grid, w._shell.lbl_zoom})
        EXPECT_TRUE(l->isVisible()) << to_std(l->text()) << " stays hidden after the message";
}

TEST_F(DefaultSizeTexts, ConnectionSettingsShowsEveryTextWholeOnEveryPage) {
    CommsDialog d;
    show_and_settle(d);
    auto* tabs = d.findChild<QTabWidget*>();
    ASSERT_NE(tabs, nullptr);
    for (int i = 0; i < tabs->count(); ++i) {
        SCOPED_TRACE(to_std(tabs->tabText(i)));
        tabs->setCurrentIndex(i);
        QApplication::processEvents();
        EXPECT_THAT(clipped_texts(&d), ::testing::IsEmpty());
        EXPECT_THAT(arrowless_spin_boxes(&d), ::testing::IsEmpty());
    }
}

TEST_F(DefaultSizeTexts, UserManagementShowsEveryTextWhole) {
    Json security = Json{{"enabled", true},
                         {"groups", Json::array({Json{{"name", "Operators"}}})},
                         {"users", Json::array({Json{{"name", "anna"}, {"group", "Operators"}, {"password_hash", "x"}, {"salt", "y"}},
                                                Json{{"name", "ben"}, {"group", "Operators"}}})}};
    UserManagerDialog d(security);
    show_and_settle(d);
    EXPECT_THAT(clipped_texts(&d), ::testing::IsEmpty());
}

// The sequence designer's step panel with the long names a sequence gives its steps' tags:
// the time row's entries and the term tables' tag columns show each name whole.
TEST_F(DefaultSizeTexts, TheSequenceStepPanelShowsItsTagNamesWhole) {
    test::DesignerHarness h;
    h.w._project.sequences = Json::parse(R"([{"sequence_id": 1, "name": "Fill", "steps": [
        {"step_number": 30, "name": "Fill", "time_tag": "Fill_Settings_Time.Step30",
         "timeout_tag": "Sequence1_Settings_Time_Max.Step30",
         "transitions": [{"terms": [{"tag1": "Fill_Report_Status.Pump1_Running", "opr": "=", "tag2": "TRUE"}],
                          "target_step": 30}],
         "on_activate": [{"tag1": "Fill_Settings_Min.Pump1_Running", "opr": "=", "tag2": "Fill_Settings_Max.Step30"}]}]}])");
    auto d = h.open();
    show_and_settle(*d);
    test::click_card(*d, 30);
    QApplication::processEvents();
    ASSERT_EQ(d->_time_row->_e_time_tag->text(), "Fill_Settings_Time.Step30");
    ASSERT_EQ(d->_time_row->_e_timeout_tag->text(), "Sequence1_Settings_Time_Max.Step30");
    EXPECT_THAT(clipped_entries(d->_props_widget), ::testing::IsEmpty());
    EXPECT_THAT(clipped_cells(d->_props_widget), ::testing::IsEmpty());
    EXPECT_THAT(clipped_texts(d->_props_widget), ::testing::IsEmpty());
}

// Select HMI Model, as File > New shows it: its Resolution spin boxes show their arrows and its
// texts are whole.
TEST_F(DefaultSizeTexts, SelectHmiModelShowsItsResolutionArrowsAndEveryTextWhole) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "looks at the X11 screen; run under Xvfb with QT_QPA_PLATFORM=xcb";
    studio_look();
    HMIModelManagerDialog d(nullptr, true);
    show_and_settle(d);
    ASSERT_EQ(d.findChildren<QSpinBox*>().size(), 2u);
    EXPECT_THAT(arrowless_spin_boxes(&d), ::testing::IsEmpty());
    EXPECT_THAT(clipped_texts(&d), ::testing::IsEmpty());
}

// A step's Timeout settings over its generated TimeOut Tag: the entry shows the whole name.
TEST_F(DefaultSizeTexts, TheStepTimeoutSettingsShowTheWholeTimeOutTag) {
    Json step = Json::parse(R"({"step_number": 10, "name": "Fill", "timeout_secs": 30,
        "timeout_tag": "Sequence1_Settings_Time_Max.Step10", "timeout_next_step": 0})");
    TimeoutSettingsDialog d(step);
    show_and_settle(d);
    ASSERT_EQ(d._e_timeout_tag->text(), "Sequence1_Settings_Time_Max.Step10");
    EXPECT_THAT(clipped_entries(&d), ::testing::IsEmpty());
    EXPECT_THAT(clipped_texts(&d), ::testing::IsEmpty());
}

// Writes a project of one screen holding `widgets`, with the project sections of `more`, to
// `file`, as the studio saves it.
void write_project(const std::filesystem::path& file, const Json& widgets, const Json& more = Json::object()) {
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
void open_in_studio(MainWindow& w, const std::filesystem::path& file, QSize size) {
    w.resize(size);
    show_and_settle(w);
    w._files.load_project(file.string());
}

// The Property Editor of a display on a project opened from its file, as the studio starts:
// every spin box shows its arrows and every check box its box, ticked or not.
TEST_F(DefaultSizeTexts, ThePropertyEditorDrawsSpinArrowsAndCheckBoxesOnTheScreen) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "looks at the X11 screen; run under Xvfb with QT_QPA_PLATFORM=xcb";
    const std::filesystem::path file = dir / "panel.hmi";
    write_project(file, Json::array({Json{{"type", "NumericDisplay"}, {"x", 40}, {"y", 40}, {"w", 140}, {"h", 90},
                                          {"tag_name", "Level"}, {"font_bold", true}}}));
    studio_look();
    MainWindow w;
    open_in_studio(w, file, QSize(1366, 728));
    ASSERT_EQ(w._canvas->_widgets.size(), 1u);
    w._canvas->_set_selection({w._canvas->_widgets[0]});
    QApplication::processEvents();
    PropertiesPanel* panel = w._properties_panel();
    ASSERT_EQ(panel->shown_widget(), w._canvas->_widgets[0]);
    QStringList boxes;
    for (QCheckBox* b : panel->findChildren<QCheckBox*>())
        if (b->isVisibleTo(panel)) boxes << b->text();
    EXPECT_THAT(boxes, ::testing::IsSupersetOf({QStringLiteral("Enable write"), QStringLiteral("Invert"),
                                                QStringLiteral("Italic"), QStringLiteral("Bold")}));
    EXPECT_GE(panel->findChildren<QAbstractSpinBox*>().size(), 4);
    EXPECT_THAT(controls_drawn_wrong(panel), ::testing::IsEmpty());
}

// Data Exchange opened from the menu on a project with a Modbus TCP device of nine process-byte
// rows: at the window's default size the byte table shows every row, with no empty band above it.
TEST_F(DefaultSizeTexts, DataExchangeShowsEveryProcessByteRowOfADeviceAtItsDefaultSize) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "measures the window as the X11 desktop lays it out; run under Xvfb with QT_QPA_PLATFORM=xcb";
    Json rows = Json::array();
    for (int i = 0; i < 9; ++i)
        rows.push_back(Json{{"name", "Word" + std::to_string(i)}, {"offset", i * 2}, {"length", 2},
                            {"data_type", "INT"}, {"direction", "Read"}});
    const std::filesystem::path file = dir / "exchange.hmi";
    write_project(file, Json::array(),
                  Json{{"device_io_modules",
                        Json::array({Json{{"device_id", "dev_00000001"}, {"name", "Skid"}, {"protocol", "modbus_tcp"},
                                          {"connection", Json{{"host", "127.0.0.1"}, {"port", 1502}}},
                                          {"process_bytes", rows}, {"config_bytes", Json::array()}}})}});
    studio_look();
    MainWindow w;
    open_in_studio(w, file, QSize(1366, 728));
    w._shell.act_device_io->trigger();
    DeviceIODialog* d = nullptr;
    for (QWidget* t : QApplication::topLevelWidgets())
        if (auto* found = qobject_cast<DeviceIODialog*>(t); found && found->isVisible()) d = found;
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(d));
    QApplication::processEvents();
    QTableWidget* table = d->_tbl_process;
    ASSERT_EQ(table->rowCount(), 9);
    ASSERT_TRUE(table->isVisible());
    const QRect last = table->visualRect(table->model()->index(8, 0));
    EXPECT_LE(last.bottom(), table->viewport()->height()) << "the last of nine rows is below the table's view";
    EXPECT_EQ(table->verticalScrollBar()->maximum(), 0);
    // Each row's choices show whole ("Holding Register", not "Holding Reg").
    EXPECT_THAT(clipped_texts(table), ::testing::IsEmpty());
    d->QDialog::done(QDialog::Rejected);
}

// File > Close Project on a project of a larger grid than the blank one, with a trend and a fixed
// alarm banner: the screen shows the blank canvas at once, the same picture a fresh paint gives,
// with no trace of the old widgets where the old canvas reached.
TEST_F(DefaultSizeTexts, CloseProjectLeavesNoOldWidgetPaintedOnTheCanvas) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "looks at the X11 screen; run under Xvfb with QT_QPA_PLATFORM=xcb";
    const std::filesystem::path file = dir / "close.hmi";
    write_project(file,
                  Json::array({Json{{"type", "TrendChart"}, {"x", 600}, {"y", 300}, {"w", 360}, {"h", 220}},
                               Json{{"type", "AlarmBannerWidget"}, {"x", 40}, {"y", 400}, {"w", 480}, {"h", 160},
                                    {"display_mode", "Fixed"}}}),
                  Json{{"screen_grid", Json{{"zone_cols", 28}, {"zone_rows", 22}, {"zone_w", 35}, {"zone_h", 25}}}});
    studio_look();
    MainWindow w;
    // Wide enough that neither canvas needs scroll bars, whose going would repaint the view anyway.
    open_in_studio(w, file, QSize(1580, 1000));
    ASSERT_EQ(w._canvas->_widgets.size(), 2u);
    QTest::qWait(200);
    QWidget* view = w._scroll->viewport();
    const auto shown = [&] { return on_screen(view); };
    const QImage with_widgets = shown();
    w._shell.act_close_project->trigger();
    ASSERT_TRUE(w._canvas->_widgets.empty());
    QTest::qWait(200);
    const QImage after_close = shown();
    // What the blank canvas looks like once painted anew.
    w._canvas->repaint();
    view->repaint();
    QTest::qWait(200);
    const QImage repainted = shown();
    const auto differing = [](const QImage& a, const QImage& b) {
        if (a.size() != b.size()) return -1;
        int n = 0;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x) n += a.pixel(x, y) != b.pixel(x, y);
        return n;
    };
    ASSERT_GT(differing(with_widgets, repainted), 1000) << "the picture with the widgets should differ from the blank one";
    EXPECT_EQ(differing(after_close, repainted), 0) << "pixels still show the closed project's widgets";
}

// The studio's own file dialog on a folder of long names: once the folder is read, names and
// sizes show whole.
TEST_F(DefaultSizeTexts, TheFileDialogShowsLongNamesAndSizesWhole) {
    MainWindow w;  // the studio's set-up of its file dialogs
    const std::filesystem::path folder = dir / "projects";
    std::filesystem::create_directories(folder);
    for (const char* name : {"Velquor_Demo_Project_Line_3_Filling.hmi", "Velquor_Packaging_Cell_West_Wing.hmi"}) {
        std::ofstream out(folder / name);
        out << std::string(16 * 1024 + 300, 'x');
    }
    QFileDialog d(nullptr, QStringLiteral("Open Project"), QString::fromStdString(folder.string()),
                  QStringLiteral("Velquor projects (*.hmi)"));
    d.setOption(QFileDialog::DontUseNativeDialog);
    d.setViewMode(QFileDialog::Detail);
    show_and_settle(d);
    auto* view = d.findChild<QTreeView*>();
    ASSERT_NE(view, nullptr);
    QElapsedTimer waited;
    waited.start();
    while (view->model()->rowCount(view->rootIndex()) < 2 && waited.elapsed() < 5000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_EQ(view->model()->rowCount(view->rootIndex()), 2);
    QTest::qWait(100);
    EXPECT_THAT(clipped_cells(&d), ::testing::IsEmpty());
    EXPECT_THAT(clipped_headers(&d), ::testing::IsEmpty());
}

// The OPC-UA Server window opens with its tag list at the top, its first row whole below the
// list's frame, and every text of the window whole.
TEST_F(DefaultSizeTexts, TheOpcUaServerTagListOpensWithItsFirstRowWhole) {
    Json tags = Json::array();
    for (int i = 0; i < 40; ++i) tags.push_back(Json{{"name", "Line_Tag_" + std::to_string(i)}, {"data_type", "REAL"}});
    OpcUaServerDialog d(Json{{"enabled", true}, {"tags", Json::array({"Line_Tag_3"})}}, [tags] { return tags; }, {});
    show_and_settle(d);
    QTest::qWait(50);
    ASSERT_EQ(d._list->count(), 40);
    EXPECT_EQ(d._list->verticalScrollBar()->value(), 0);
    const QRect first = d._list->visualItemRect(d._list->item(0));
    EXPECT_GE(first.top(), 0) << "the first row starts above the list's view";
    EXPECT_LE(first.bottom(), d._list->viewport()->height());
    EXPECT_THAT(clipped_texts(&d), ::testing::IsEmpty());
    EXPECT_THAT(arrowless_spin_boxes(&d), ::testing::IsEmpty());
}

// The menu entries that open no window of their own, or leave the studio for another program, a
// device or the network: editing commands, toggles, the demo's and the manual's openers.
const std::set<QString> kNoDialog{
    QStringLiteral("New"), QStringLiteral("\U0001F4DD  Project Brief Builder\u2026"), QStringLiteral("Close Project"), QStringLiteral("Exit"), QStringLiteral("Undo"),
    QStringLiteral("Copy"), QStringLiteral("Paste"), QStringLiteral("Duplicate"), QStringLiteral("Select All"),
    QStringLiteral("Group"), QStringLiteral("Ungroup"), QStringLiteral("Delete"), QStringLiteral("Show Grid Zones"),
    QStringLiteral("\U0001F916  AI Assistant"), QStringLiteral("Full Screen"),
    QStringLiteral("\U0001F9EA  Simulate I/O Devices (no hardware)"), QStringLiteral("Clear Label Print Setup"),
    QStringLiteral("Connect\u2026"), QStringLiteral("Disconnect"), QStringLiteral("Vornel\u2026"),
    QStringLiteral("User Manual (PDF)"), QStringLiteral("Open Demo Project\u2026"),
};

void collect_entries(QMenu* menu, std::vector<QAction*>& out) { collect_menu_entries(menu, kNoDialog, out); }

// Every window of the application that is shown now, but the main window.
std::vector<QWidget*> shown_windows(const QWidget* main) {
    std::vector<QWidget*> out;
    for (QWidget* t : QApplication::topLevelWidgets())
        // A popped-up menu is a window too (the Run-mode power button's), so it must fit the screen.
        if (t != main && t->isVisible() &&
            (qobject_cast<QMenu*>(t) || t->windowType() == Qt::Dialog || t->windowType() == Qt::Window))
            out.push_back(t);
    return out;
}

// Every shown child of `win` that reaches past the window's edge (scrolled content inside a
// scroll area's view excepted: its view clips it by design), and the window itself when its frame
// reaches past the screen's available area.
std::vector<std::string> outside_parts(QWidget* win) {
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

// Each window an entry opens, checked once it is exposed and laid out, then closed without its
// own close handling (which may ask about edits); windows opened from it are checked the same.
struct WindowSweep {
    const QWidget* main;
    std::vector<std::string> faults;
    int checked = 0;
    // The titles of the windows checked.
    std::set<std::string> titles;
    // The Run-mode overlay's controls clicked.
    int overlay_controls = 0;
    // What is looked for in each window instead of the on-screen checks, when set.
    std::function<std::vector<std::string>(QWidget*)> check;
    void pass(const QString& entry) {
        const std::vector<QWidget*> now = shown_windows(main);
        for (auto it = now.rbegin(); it != now.rend(); ++it) {
            QWidget* win = *it;
            // Marked on the window itself: a later window may be made where a closed one was.
            if (win->property("swept").toBool()) continue;
            win->setProperty("swept", true);
            QApplication::processEvents();
            ++checked;
            titles.insert(to_std(win->windowTitle()));
            const std::string where = to_std(entry) + " > " + to_std(win->windowTitle()) + ": ";
            // Looked at again for a while: a live value that widened a column has the window grow
            // through the window manager, a round trip later.
            const std::vector<std::string> found = check ? check(win) : on_screen_faults(win, [win] {
                std::vector<std::string> out;
                for (auto check : {clipped_texts, clipped_headers, clipped_cells, arrowless_spin_boxes, short_headers,
                                   outside_parts, tables_past_their_panes, headers_cut_on_screen, clipped_tabs,
                                   texts_cut_by_panes, texts_unread_on_screen})
                    for (std::string& f : check(win)) out.push_back(std::move(f));
                return out;
            });
            for (const std::string& f : found) faults.push_back(where + f);
            if (auto* dlg = qobject_cast<QDialog*>(win)) dlg->QDialog::done(QDialog::Rejected);
            else win->close();
        }
    }
};


// Runs `open` and checks each window it opens, modal ones from inside their own loop.
void open_and_check(WindowSweep& sweep, const QString& name, const std::function<void()>& open) {
    QTimer tick;
    tick.setInterval(50);
    QObject::connect(&tick, &QTimer::timeout, [&] { sweep.pass(name); });
    tick.start();
    open();
    // A window that is no modal one is open once `open` returns, or shortly after.
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 300) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        sweep.pass(name);
    }
    tick.stop();
}

// Answers the login of Run entry as the project's first user (the sweep is not about logging
// in) and leaves every later question to the studio's own login dialog, boxes and menus.
class EntryLogin : public RunPrompter {
public:
    EntryLogin(std::unique_ptr<RunPrompter> real, std::optional<LoginResult> entry)
        : _real(std::move(real)), _entry(std::move(entry)) {}
    std::optional<LoginResult> login(const Json& security) override {
        if (!_entry) return _real->login(security);
        return std::exchange(_entry, std::nullopt);
    }
    bool retry_login() override { return _real->retry_login(); }
    void warning(const std::string& t, const std::string& x) override { _real->warning(t, x); }
    void critical(const std::string& t, const std::string& x) override { _real->critical(t, x); }
    void information(const std::string& t, const std::string& x) override { _real->information(t, x); }
    bool confirm(const std::string& t, const std::string& x) override { return _real->confirm(t, x); }
    std::optional<std::string> power_menu(const std::vector<std::string>& items, int x, int y) override {
        return _real->power_menu(items, x, y);
    }
    std::optional<ConnectionRequest> connection_settings(const ConnectionDialogArgs& args) override {
        return _real->connection_settings(args);
    }

private:
    std::unique_ptr<RunPrompter> _real;
    std::optional<LoginResult> _entry;
};

// Enters Run mode, clicks every control of the Run-mode overlay (what Run mode shows over the
// screen that Edit mode does not: found on the window, so a control added later is clicked too),
// checks the windows each opens, and leaves Run mode. Labels open nothing, and a switch changes a
// mode; every other control must open a window.
void sweep_run_overlay(MainWindow& w, WindowSweep& sweep) {
    std::set<QWidget*> in_edit;
    for (QWidget* c : w.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (c->isVisible()) in_edit.insert(c);
    std::optional<LoginResult> entry;
    if (const Json& sec = w._project.security; sec.is_object() && sec.value("enabled", false) &&
                                               sec.contains("users") && !sec["users"].empty())
        entry = LoginResult{sec["users"][0].value("username", ""), sec["users"][0].value("group", "")};
    w._mode.prompter = std::make_unique<EntryLogin>(std::move(w._mode.prompter), entry);
    open_and_check(sweep, QStringLiteral("Run"), [&] { w._shell.act_edit->setChecked(true); });
    ASSERT_TRUE(w._modes.run_mode_active);
    (void)QTest::qWaitForWindowExposed(&w);
    QApplication::processEvents();
    std::vector<QWidget*> controls;
    for (QWidget* piece : w.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (!piece->isVisible() || piece->isWindow() || in_edit.count(piece)) continue;
        std::vector<QWidget*> parts{piece};
        for (QWidget* c : piece->findChildren<QWidget*>()) parts.push_back(c);
        for (QWidget* c : parts) {
            const bool leaf = std::none_of(parts.begin(), parts.end(),
                                           [c](QWidget* o) { return o->parentWidget() == c && o->isVisible(); });
            auto* button = qobject_cast<QAbstractButton*>(c);
            if (c->isVisible() && leaf && !qobject_cast<QLabel*>(c) && !(button && button->isCheckable()))
                controls.push_back(c);
        }
    }
    for (QWidget* control : controls) {
        auto* button = qobject_cast<QAbstractButton*>(control);
        const QString name = QStringLiteral("Run overlay > ") +
                             (button && !button->text().isEmpty() ? button->text()
                                                                  : QString::fromLatin1(control->metaObject()->className()));
        const int before = sweep.checked;
        open_and_check(sweep, name, [control] { QTest::mouseClick(control, Qt::LeftButton, {}, control->rect().center()); });
        if (sweep.checked == before) sweep.faults.push_back(to_std(name) + ": opened no window");
        ++sweep.overlay_controls;
    }
    open_and_check(sweep, QStringLiteral("Edit"), [&] { w._shell.act_edit->setChecked(false); });
    EXPECT_FALSE(w._modes.run_mode_active);
}

// Opens every entry of the menus in turn, checks each window it opens and closes it; then the
// same for the Run-mode overlay.
WindowSweep sweep_menus(MainWindow& w, std::function<std::vector<std::string>(QWidget*)> check = {}) {
    w.resize(1366, 728);
    w.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&w));
    std::vector<QAction*> entries;
    for (QAction* top : w.menuBar()->actions())
        if (top->menu()) collect_entries(top->menu(), entries);
    EXPECT_GT(entries.size(), 30u);
    // The toolbars' buttons and drop-downs that are no menu entry as well (switches excepted: the
    // Edit/Run switch and the view toggles open no window).
    for (QToolBar* bar : w.findChildren<QToolBar*>()) {
        std::vector<QAction*> more;
        for (QAction* a : bar->actions()) {
            if (a->isSeparator() || !a->isVisible()) continue;
            if (a->menu()) {
                collect_entries(a->menu(), more);
                continue;
            }
            if (auto* button = qobject_cast<QToolButton*>(bar->widgetForAction(a)); button && button->menu()) {
                collect_entries(button->menu(), more);
                continue;
            }
            if (a->isEnabled() && !a->isCheckable() && !kNoDialog.count(a->text())) more.push_back(a);
        }
        for (QAction* a : more)
            if (std::find(entries.begin(), entries.end(), a) == entries.end()) entries.push_back(a);
    }
    WindowSweep sweep{&w, {}, 0, {}, 0, std::move(check)};
    for (QWidget* t : shown_windows(&w)) t->setProperty("swept", true);
    for (QAction* entry : entries) open_and_check(sweep, entry->text(), [entry] { entry->trigger(); });
    sweep_run_overlay(w, sweep);
    return sweep;
}

TEST_F(DefaultSizeTexts, EveryWindowTheMenusOpenShowsItsTextsAndHeadersWhole) {
    // Windows are measured as the X11 desktop lays them out: the offscreen platform's 800x600
    // screen holds no window wider than two thirds of it, and squeezes the wide ones.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "measures windows on the X11 screen; run under Xvfb with QT_QPA_PLATFORM=xcb";
    MainWindow w;
    const WindowSweep sweep = sweep_menus(w);
    EXPECT_GT(sweep.checked, 25);
    // IO Diag, Logic Diag and the power button.
    EXPECT_GE(sweep.overlay_controls, 3);
    // Windows that did not fit once, among them by name (the step editor is checked on a
    // project's step, in a test of its own).
    EXPECT_THAT(sweep.titles, ::testing::IsSupersetOf({std::string("IO Diagnosis"), std::string("Auto-Generate Output Program")}));
    EXPECT_THAT(sweep.faults, ::testing::IsEmpty());
}

// The same with the demo project open (a copy): lists, tables and trees hold its rows.
TEST_F(DefaultSizeTexts, EveryWindowTheMenusOpenOnTheDemoProjectShowsItsTextsAndHeadersWhole) {
    // Windows are measured as the X11 desktop lays them out: the offscreen platform's 800x600
    // screen holds no window wider than two thirds of it, and squeezes the wide ones.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "measures windows on the X11 screen; run under Xvfb with QT_QPA_PLATFORM=xcb";
    const std::filesystem::path demo = dir / "Velquor_Demo.hmi";
    std::filesystem::copy_file(VELQUOR_SOURCE_DIR "/docs/Velquor_Demo/Velquor_Demo.hmi", demo);
    MainWindow w;
    w._files.load_project(demo.string());
    const WindowSweep sweep = sweep_menus(w);
    EXPECT_GT(sweep.checked, 25);
    // IO Diag, Logic Diag and the power button.
    EXPECT_GE(sweep.overlay_controls, 3);
    EXPECT_THAT(sweep.faults, ::testing::IsEmpty());
}

// The same on a project of long names (tags, screens, routines, a sequence and its steps, a
// device): what the windows list shows whole at their opening size.
TEST_F(DefaultSizeTexts, EveryWindowTheMenusOpenOnAProjectOfLongNamesShowsItsTextsAndHeadersWhole) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "measures windows on the X11 screen; run under Xvfb with QT_QPA_PLATFORM=xcb";
    Json tags = Json::array();
    for (const char* n : {"Filling_Line_3_Station_West_Pump_Running", "Filling_Line_3_Station_West_Valve_Open_Cmd",
                          "Sequence1_Settings_Time_Max.Step10", "Packaging_Cell_Conveyor_Speed_Setpoint"})
        tags.push_back(Json{{"name", n}, {"data_type", "BOOL"}, {"description", "A long description of this tag"}});
    const Json sequences = Json::parse(R"([{"sequence_id": 1, "name": "Filling_Line_3_Station_West", "steps": [
        {"step_number": 10, "name": "Wait_For_Container_At_Filling_Position", "time_tag": "Sequence1_Settings_Time.Step10",
         "timeout_tag": "Sequence1_Settings_Time_Max.Step10", "transitions": [], "on_activate": []}]}])");
    const Json routines = Json::array({Json{{"routine_id", 1}, {"name", "Filling_Line_3_Station_West_Interlocks"},
                                            {"is_main", true}, {"enabled", true}, {"source", ""}}});
    const Json devices = Json::array({Json{{"device_id", "dev_00000001"}, {"name", "Filling_Line_3_Remote_IO_West"},
                                           {"protocol", "modbus_tcp"},
                                           {"connection", Json{{"host", "127.0.0.1"}, {"port", 1502}}},
                                           {"process_bytes", Json::array({Json{{"name", "Filling_Pressure_Word"},
                                                                               {"offset", 0}, {"length", 2},
                                                                               {"data_type", "INT"},
                                                                               {"register_kind", "Holding Register"},
                                                                               {"direction", "Read"}}})},
                                           {"config_bytes", Json::array()}}});
    // A user of a long name and group: Run mode asks for a login, and its badge names them.
    const Json security = Json::parse(R"({"enabled": true, "groups": ["Filling_Line_3_Shift_Supervisors"],
        "users": [{"username": "Filling_Line_3_Station_West_Supervisor", "password_hash": "", "salt": "",
                   "group": "Filling_Line_3_Shift_Supervisors"}]})");
    const std::filesystem::path file = dir / "long_names.hmi";
    write_project(file, Json::array(),
                  Json{{"tags", tags}, {"sequences", sequences}, {"logic_routines", routines}, {"device_io_modules", devices},
                       {"security", security}});
    MainWindow w;
    w._files.load_project(file.string());
    const WindowSweep sweep = sweep_menus(w);
    EXPECT_GT(sweep.checked, 25);
    // IO Diag, Logic Diag, the power button and the user badge.
    EXPECT_GE(sweep.overlay_controls, 4);
    EXPECT_THAT(sweep.faults, ::testing::IsEmpty());
}

// Every text a window shows, line by line, that holds a character which would show it as
// another text (a right-to-left override, a zero-width space, a control character): the window's
// title, every field, label, button, tip, choice and every cell of its lists, tables and trees.
std::vector<std::string> hidden_characters_shown(QWidget* win) {
    std::vector<std::string> out;
    const auto look = [&](const QObject* where, const QString& text) {
        for (const QString& line : text.split(QLatin1Char('\n'))) {
            QString t = line;
            t.remove(QLatin1Char('\t'));  // a menu's and a tip's own layout
            const std::string s = to_std(t);
            if (const auto hidden = hidden_character_in(s))
                out.push_back(std::string(where->metaObject()->className()) + " shows \"" + visible_name(s) +
                              "\", which holds " + *hidden);
        }
    };
    look(win, win->windowTitle());
    std::vector<QWidget*> widgets{win};
    for (QWidget* c : win->findChildren<QWidget*>()) widgets.push_back(c);
    for (QWidget* c : widgets) {
        look(c, c->toolTip());
        if (auto* e = qobject_cast<QLineEdit*>(c)) look(c, e->text());
        if (auto* l = qobject_cast<QLabel*>(c)) look(c, l->text());
        if (auto* b = qobject_cast<QAbstractButton*>(c)) look(c, b->text());
        if (auto* box = qobject_cast<QComboBox*>(c))
            for (int i = 0; i < box->count(); ++i) look(c, box->itemText(i));
        if (auto* view = qobject_cast<QAbstractItemView*>(c); view && view->model()) {
            const QAbstractItemModel* model = view->model();
            std::vector<QModelIndex> parents{QModelIndex()};
            while (!parents.empty()) {
                const QModelIndex parent = parents.back();
                parents.pop_back();
                for (int r = 0; r < model->rowCount(parent); ++r)
                    for (int col = 0; col < model->columnCount(parent); ++col) {
                        const QModelIndex i = model->index(r, col, parent);
                        look(c, i.data(Qt::DisplayRole).toString());
                        look(c, i.data(Qt::ToolTipRole).toString());
                        if (col == 0 && model->hasChildren(i)) parents.push_back(i);
                    }
            }
        }
    }
    return out;
}

// Every window the menus open, on a project whose names all hold hidden characters (tags, a
// sequence step's tags, a device's process byte): none shows one as it is, so no name shows as
// another. A window added later that shows a stored name raw fails here without a case of its own.
TEST_F(DefaultSizeTexts, EveryWindowTheMenusOpenShowsHiddenCharactersOfNamesEscaped) {
    const std::string rlo = "Tank\xe2\x80\xae" "evil" "\xe2\x80\xac" "name";
    const std::string zwsp = "Pump\xe2\x80\x8b" "Run";
    const std::string bell = "Valve\x07Open";
    Json tags = Json::array();
    for (const std::string& n : {rlo, zwsp, bell})
        tags.push_back(Json{{"name", n}, {"data_type", "BOOL"}, {"description", "plain"}});
    const Json sequences = Json::array({Json{{"sequence_id", 1}, {"name", "Fill"}, {"steps", Json::array({Json{
        {"step_number", 10}, {"name", "Wait"}, {"time_tag", zwsp}, {"timeout_tag", rlo},
        {"transitions", Json::array()}, {"on_activate", Json::array({Json{{"tag1", rlo}, {"opr", "="}, {"tag2", "1"}, {"raw_st", ""}}})}}})}}});
    const Json devices = Json::array({Json{{"device_id", "dev_00000001"}, {"name", "Remote_IO"}, {"protocol", "modbus_tcp"},
                                           {"connection", Json{{"host", "127.0.0.1"}, {"port", 1502}}},
                                           {"process_bytes", Json::array({Json{{"name", rlo}, {"offset", 0}, {"length", 1},
                                                                               {"data_type", "INT"}, {"register_kind", "Holding Register"},
                                                                               {"direction", "Read"}, {"mapped_tag", zwsp}}})},
                                           {"config_bytes", Json::array()}}});
    const Json opcua{{"enabled", false}, {"port", 4840}, {"tags", Json::array({rlo})}};
    const std::filesystem::path file = dir / "hidden_names.hmi";
    write_project(file, Json::array(), Json{{"tags", tags}, {"sequences", sequences}, {"device_io_modules", devices},
                                            {"opcua_server", opcua}});
    MainWindow w;
    w._files.load_project(file.string());
    const WindowSweep sweep = sweep_menus(w, hidden_characters_shown);
    EXPECT_GT(sweep.checked, 25);
    EXPECT_THAT(sweep.faults, ::testing::IsEmpty());
}

// IO Diagnosis opened in Run mode, with the values known then, and open while more come: a value
// wider than its column widens the column, in the tag list and in the watch table, and the window
// widens with them on the screen, each table and its scroll bar inside its pane.
TEST_F(DefaultSizeTexts, IoDiagnosisShowsTheValuesItOpensWithAndThoseThatComeLaterWhole) {
    const Json tags = Json::parse(R"([{"name": "Batch_Code", "data_type": "STRING",
                                       "description": "The code of the batch the filling line works on now"},
                                      {"name": "Level", "data_type": "REAL", "description": "Tank level in percent"}])");
    IODiagnosisDialog d(tags, Json{{"Batch_Code", "Batch 2027-01-01"}}, Json::array({"Batch_Code"}));
    show_and_settle(d);
    // The window grows through the window manager, a round trip later.
    const auto cut = [&d] {
        return on_screen_faults(&d, [&d] {
            std::vector<std::string> out = clipped_cells(&d);
            // The panes as a desktop lays them out: the offscreen platform's screen is no user's.
            if (QGuiApplication::platformName() != QLatin1String("xcb")) return out;
            for (std::string& f : tables_past_their_panes(&d)) out.push_back(std::move(f));
            for (std::string& f : outside_parts(&d)) out.push_back(std::move(f));
            return out;
        });
    };
    EXPECT_THAT(cut(), ::testing::IsEmpty());
    d.update_tag("Batch_Code", Json("Filling line 3, batch 2027-01-01 West"));
    EXPECT_THAT(cut(), ::testing::IsEmpty());
}

// ---- Windows of a project opened from its file, read from the screen ----

// The words the reader finds in `area` of the screen (global coordinates), enlarged, dark on light.
std::vector<std::string> screen_words(const QRect& area) {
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

std::string joined(const std::vector<std::string>& words) {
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
QRect title_bar(const QWidget& window) {
    QElapsedTimer waited;
    waited.start();
    while (window.frameGeometry().top() >= window.geometry().top() && waited.elapsed() < 3000) QTest::qWait(50);
    // The frame is painted after it is made.
    QTest::qWait(300);
    const QRect frame = window.frameGeometry();
    return QRect(frame.left(), frame.top(), frame.width(), window.geometry().top() - frame.top());
}

// The New Sequence prompt of a project opened from its file: the window manager's title bar above
// it shows the whole title, not one with its middle cut.
TEST_F(DefaultSizeTexts, TheNewSequencePromptShowsItsWholeTitleInItsTitleBar) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "reads the X11 screen; run under Xvfb with QT_QPA_PLATFORM=xcb";
    const std::filesystem::path file = dir / "prompt.hmi";
    write_project(file, Json::array());
    MainWindow w;
    open_in_studio(w, file, QSize(1366, 728));
    QRect bar;
    std::vector<std::string> words;
    ASSERT_TRUE(look_at_modal<QInputDialog>([&] { w._items._add_sequence_from_explorer(); },
                                            [&](QInputDialog& d) {
                                                ASSERT_EQ(d.windowTitle(), QStringLiteral("New Sequence"));
                                                bar = title_bar(d);
                                                // The title between the window's icon and its three buttons.
                                                if (bar.height() > 0)
                                                    words = screen_words(bar.adjusted(bar.height() + 4, 0, -3 * bar.height() - 8, 0));
                                            }));
    if (bar.height() <= 0) GTEST_SKIP() << "no window manager draws title bars on this display";
    const auto at = std::find(words.begin(), words.end(), "New");
    EXPECT_TRUE(at != words.end() && std::next(at) != words.end() && *std::next(at) == "Sequence")
        << "the title bar reads \"" << joined(words) << "\"";
    EXPECT_TRUE(w._project.sequences.empty()) << "the cancelled prompt adds no sequence";
}

// The sequence designer that a project of one sequence of `steps`, written to `file` and opened in
// `w` as a user opens it, shows on its step `step`; null when none shows.
SequenceDesignerDialog* open_designer_on(MainWindow& w, const std::filesystem::path& file, const std::string& seq,
                                         const Json& steps, int step) {
    write_project(file, Json::array(),
                  Json{{"sequences", Json::array({Json{{"sequence_id", 1}, {"name", seq}, {"start_condition", Json::array()},
                                                       {"steps", steps}}})}});
    open_in_studio(w, file, QSize(1366, 728));
    w._items._jump_to_sequence(1, step);
    return shown_window<SequenceDesignerDialog>();
}

// The sequence designer opened on a step of a project's sequence whose tags have the names the
// designer gives them: the Time and TimeOut Tag entries show their names whole, from the start.
TEST_F(DefaultSizeTexts, TheSequenceDesignerOfAProjectShowsTheStepsTagNamesWhole) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "measures the window as the X11 desktop lays it out; run under Xvfb with QT_QPA_PLATFORM=xcb";
    const std::string seq = "Filling_Line_2", step = "Wait_For_Tank_Full";
    const std::string time_tag = logic::step_time_tag(seq, step), timeout_tag = logic::step_timeout_tag(seq, step);
    MainWindow w;
    const Json steps = Json::array({Json{{"step_number", 10},
                                         {"name", step},
                                         {"time_secs", 5},
                                         {"timeout_secs", 30},
                                         {"time_tag", time_tag},
                                         {"timeout_tag", timeout_tag},
                                         {"transitions", Json::array()}}});
    SequenceDesignerDialog* d = open_designer_on(w, dir / "sequence.hmi", seq, steps, 10);
    ASSERT_NE(d, nullptr);
    QTest::qWait(200);
    ASSERT_EQ(d->_time_row->_e_timeout_tag->text(), QString::fromStdString(timeout_tag));
    EXPECT_THAT(clipped_entries(d->_props_widget), ::testing::IsEmpty());
    d->close();
}

// The same as a user opens it from the studio's menu on a step of many actions, the pane's own
// scroll bar shown beside them: the TimeOut Tag shows its whole name in the designer's default
// size.
TEST_F(DefaultSizeTexts, TheStepEditorShowsTheWholeTimeOutTagBesideItsScrollBar) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "measures the window as the X11 desktop lays it out; run under Xvfb with QT_QPA_PLATFORM=xcb";
    studio_look();
    const std::string seq = "Sequence1";
    Json actions = Json::array();
    for (int i = 0; i < 8; ++i)
        actions.push_back(Json{{"tag1", "Sequence1_Output_" + std::to_string(i)}, {"opr", ":="}, {"tag2", "TRUE"}});
    Json steps = Json::array();
    for (int n : {10, 20})
        steps.push_back(Json{{"step_number", n}, {"name", "Step" + std::to_string(n)}, {"time_secs", 5}, {"timeout_secs", 30},
                             {"time_tag", logic::step_time_tag(seq, "Step" + std::to_string(n))},
                             {"timeout_tag", logic::step_timeout_tag(seq, "Step" + std::to_string(n))},
                             {"transitions", Json::array()}, {"on_activate", actions}, {"while_active", actions}});
    MainWindow w;
    SequenceDesignerDialog* d = open_designer_on(w, dir / "sequence.hmi", seq, steps, 20);
    ASSERT_NE(d, nullptr);
    QTest::qWait(300);
    for (const int n : {10, 20}) {
        SCOPED_TRACE("step " + std::to_string(n));
        test::click_card(*d, n);
        QTest::qWait(300);
        ASSERT_EQ(d->_time_row->_e_timeout_tag->text(),
                  QString::fromStdString(logic::step_timeout_tag(seq, "Step" + std::to_string(n))));
        EXPECT_THAT(on_screen_faults(d, [d] { return clipped_entries(d->_props_widget); }), ::testing::IsEmpty());
        // The name as the screen shows it, drawn anew in the entry's font and found letter by letter.
        std::set<std::string> read;
        EXPECT_THAT(on_screen_faults(d, [d, &read] { return screen_reading(d, &read); }), ::testing::IsEmpty());
        EXPECT_THAT(read, ::testing::Contains(logic::step_timeout_tag(seq, "Step" + std::to_string(n))));
        // And every other text of the designer with the step shown.
        EXPECT_THAT(on_screen_faults(d, [d] {
                        std::vector<std::string> out;
                        for (auto check : {clipped_texts, clipped_headers, headers_cut_on_screen, clipped_tabs,
                                           texts_cut_by_panes, outside_parts, texts_unread_on_screen})
                            for (std::string& f : check(d)) out.push_back(std::move(f));
                        return out;
                    }),
                    ::testing::IsEmpty());
    }
    d->close();
}

// The designer as a user first meets it: Tools > Sequence Designer on a project of no sequence,
// the New Sequence prompt taken as it stands, then "+ Add Step": at the designer's default size
// the new step's TimeOut Tag reads whole from the screen.
TEST_F(DefaultSizeTexts, ANewSequencesFirstStepShowsItsWholeTimeOutTagOnTheScreen) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "reads the X11 screen; run under Xvfb with QT_QPA_PLATFORM=xcb";
    studio_look();
    const std::filesystem::path file = dir / "fresh.hmi";
    write_project(file, Json::array());
    MainWindow w;
    open_in_studio(w, file, QSize(1366, 728));
    QTimer tick;
    tick.setInterval(50);
    QObject::connect(&tick, &QTimer::timeout, [&tick] {
        if (auto* prompt = qobject_cast<QInputDialog*>(QApplication::activeModalWidget()); prompt && prompt->isVisible()) {
            tick.stop();
            prompt->accept();
        }
    });
    tick.start();
    w._shell.act_sequence_designer->trigger();
    SequenceDesignerDialog* d = shown_window<SequenceDesignerDialog>();
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(w._project.sequences.size(), 1u);
    QPushButton* add = nullptr;
    for (QPushButton* b : d->findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("+ Add Step")) add = b;
    ASSERT_NE(add, nullptr);
    QTest::qWait(200);
    add->click();
    QTest::qWait(300);
    const QString timeout_tag = d->_time_row->_e_timeout_tag->text();
    ASSERT_FALSE(timeout_tag.isEmpty());
    SCOPED_TRACE("the designer at " + std::to_string(d->width()) + "x" + std::to_string(d->height()) + ", its tag " +
                 to_std(timeout_tag));
    std::set<std::string> read;
    const std::vector<std::string> unread = on_screen_faults(d, [d, &read] { return screen_reading(d, &read); });
    EXPECT_THAT(unread, ::testing::IsEmpty());
    EXPECT_THAT(read, ::testing::Contains(to_std(timeout_tag)));
    d->close();
}

// The sweep's text checks find what they look for, each on a small window of its own case: two
// tabs squeezed into ellipses (a narrow chart box's), a tab bar cut to half its height by a low
// pane, a label cut by a narrow pane and a header section narrower than its title; and nothing
// once each has the room it needs.
TEST_F(DefaultSizeTexts, TheSweepsTextChecksFindSqueezedTabsCutLabelsAndNarrowHeaders) {
    using ::testing::HasSubstr;
    QWidget win;
    win.resize(560, 320);
    auto* tabs = new QTabWidget(&win);
    tabs->setElideMode(Qt::ElideRight);
    tabs->setUsesScrollButtons(false);
    tabs->addTab(new QWidget, QStringLiteral("Trend History"));
    tabs->addTab(new QWidget, QStringLiteral("Curve Overlay"));
    tabs->setGeometry(4, 4, 105, 70);
    auto* low = new QWidget(&win);
    low->setGeometry(120, 4, 300, 12);
    auto* half = new QTabBar(low);
    half->addTab(QStringLiteral("Inputs"));
    half->setGeometry(0, 0, 200, half->sizeHint().height());
    auto* pane = new QWidget(&win);
    pane->setGeometry(120, 40, 90, 30);
    auto* label = new QLabel(QStringLiteral("Sequence1_Settings_Time_Max.Step10"), pane);
    label->adjustSize();
    // Whole to the widget tree, cut on the screen: a neighbour drawn over the label's end.
    auto* covered = new QLabel(QStringLiteral("Sequence1_Settings_Time_Max.Step20"), &win);
    covered->adjustSize();
    covered->move(4, 270);
    auto* over = new QFrame(&win);
    over->setAutoFillBackground(true);
    over->setGeometry(4 + covered->width() - 30, 266, 60, covered->height() + 8);
    over->raise();
    // Cut to the widget tree, whole on the screen: a button's text runs into its padding, clear of
    // its frame.
    auto* tight = new QPushButton(QStringLiteral("Apply"), &win);
    tight->setGeometry(440, 270, tight->sizeHint().width(), tight->sizeHint().height());
    {
        // Two pixels short of the room inside the frame and padding that the style lays out.
        QStyleOptionButton opt;
        opt.initFrom(tight);
        opt.text = tight->text();
        const int padding = tight->width() - tight->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, tight).width();
        tight->resize(tight->fontMetrics().horizontalAdvance(tight->text()) + padding - 2, tight->height());
    }
    auto* table = new QTableWidget(2, 2, &win);
    table->setHorizontalHeaderLabels({QStringLiteral("Description"), QStringLiteral("Value")});
    table->horizontalHeader()->setStretchLastSection(false);
    table->horizontalHeader()->resizeSection(0, 40);
    table->setGeometry(4, 100, 400, 150);
    show_and_settle(win);
    EXPECT_THAT(clipped_tabs(&win), ::testing::UnorderedElementsAre(HasSubstr("'Trend History'"), HasSubstr("'Curve Overlay'"),
                                                                    HasSubstr("'Inputs'")));
    EXPECT_THAT(texts_cut_by_panes(&win), ::testing::ElementsAre(HasSubstr("Sequence1_Settings_Time_Max.Step10")));
    EXPECT_THAT(clipped_headers(&win), ::testing::ElementsAre(HasSubstr("'Description'")));
    // Each layer alone finds its own case: the tree the tight button, the screen the covered label.
    EXPECT_THAT(clipped_texts(&win), ::testing::Contains(HasSubstr("'Apply'")));
    EXPECT_THAT(clipped_texts(&win), ::testing::Not(::testing::Contains(HasSubstr("Step20"))));
    EXPECT_THAT(texts_cut_by_panes(&win), ::testing::Not(::testing::Contains(HasSubstr("Step20"))));
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        const std::vector<std::string> unread = on_screen_faults(&win, [&win] { return texts_unread_on_screen(&win); });
        EXPECT_THAT(unread, ::testing::Contains(HasSubstr("'Sequence1_Settings_Time_Max.Step20' reads only as far as "
                                                          "'Sequence1_Settings_Time_")));
        EXPECT_THAT(unread, ::testing::Not(::testing::Contains(HasSubstr("'Apply'"))));
    }

    over->hide();
    tight->resize(tight->sizeHint());
    tabs->resize(320, 70);
    // Clear of the wider tabs, which it would cover.
    low->move(340, 4);
    low->resize(200, half->height());
    pane->resize(label->width(), label->height());
    table->horizontalHeader()->resizeSection(0, 200);
    QApplication::processEvents();
    EXPECT_THAT(clipped_tabs(&win), ::testing::IsEmpty());
    EXPECT_THAT(texts_cut_by_panes(&win), ::testing::IsEmpty());
    EXPECT_THAT(clipped_headers(&win), ::testing::IsEmpty());
    EXPECT_THAT(clipped_texts(&win), ::testing::IsEmpty());
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        EXPECT_THAT(on_screen_faults(&win, [&win] { return texts_unread_on_screen(&win); }), ::testing::IsEmpty());
    }
}

Json contact(const char* tag, const char* op = "XIC") { return Json{{"type", "contact"}, {"op", op}, {"tag", tag}}; }

// The ladder designer of a project's routine whose contacts and coil carry long tag names: each
// name above its symbol is set on lines that fit the symbol's width, broken only between words,
// and on the screen no name's ink reaches the edges of its label, where a cut one is clipped.
TEST_F(DefaultSizeTexts, TheLadderDesignerShowsLongTagNamesWholeAboveTheirSymbols) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "looks at the X11 screen; run under Xvfb with QT_QPA_PLATFORM=xcb";
    const QStringList names{QStringLiteral("Pump1_Running"), QStringLiteral("Tank_Level_High_Alarm"),
                            QStringLiteral("Start"), QStringLiteral("Line 2 Ready"),
                            QStringLiteral("Motor1_Start_Command")};
    const Json rung{{"comment", "names"},
                    {"condition", Json{{"type", "series"},
                                       {"items", Json::array({contact("Pump1_Running"),
                                                              contact("Tank_Level_High_Alarm", "XIO"),
                                                              contact("Start"), contact("Line 2 Ready")})}}},
                    {"outputs", Json::array({Json{{"type", "coil"}, {"op", "OTE"}, {"tag", "Motor1_Start_Command"}}})}};
    const std::filesystem::path file = dir / "ladder.hmi";
    write_project(file, Json::array(),
                  Json{{"ladder_routines",
                        Json::array({Json{{"ladder_id", 1}, {"name", "Main"}, {"rungs", Json::array({rung})}}})}});
    MainWindow w;
    open_in_studio(w, file, QSize(1366, 728));
    w._items._jump_to_ladder(1);
    auto* d = shown_window<LadderDesignerDialog>();
    ASSERT_NE(d, nullptr);
    QTest::qWait(300);
    std::vector<QLabel*> labels;
    for (QLabel* l : d->findChildren<QLabel*>())
        if (l->isVisible() && names.contains(l->toolTip())) labels.push_back(l);
    ASSERT_EQ(labels.size(), static_cast<std::size_t>(names.size()));
    for (QLabel* l : labels) {
        SCOPED_TRACE(to_std(l->toolTip()));
        const QStringList lines = l->text().split(QLatin1Char('\n'));
        // The rung has room: each name whole, at the labels' own size, broken only at its blanks.
        EXPECT_FALSE(l->text().contains(QChar(0x2026))) << to_std(l->text());
        EXPECT_EQ(l->font().pointSizeF(), 7.0) << "made smaller";
        EXPECT_EQ(lines.join(QLatin1Char(' ')), l->toolTip()) << "broken inside a word";
        const QFontMetricsF metrics(l->font());
        for (const QString& line : lines)
            EXPECT_LE(metrics.horizontalAdvance(line), l->contentsRect().width()) << to_std(line);
        // Ink in the label's first or last column is a name running past its edge.
        const QImage seen = on_screen(l);
        const int ground = Greys{seen, seen.rect()}.tone();
        const Greys greys{seen, seen.rect()};
        int edge_ink = 0;
        for (int y = 0; y < l->height(); ++y)
            for (const int x : {0, l->width() - 1}) edge_ink += std::abs(greys.at(x, y) - ground) > 60;
        EXPECT_EQ(edge_ink, 0) << "the name's ink reaches the label's edge";
    }
    d->close();
}

// Zone Grid Settings of a project whose grid is set for a panel model, at the dialog's default
// size: every model the combo offers shows its whole name and size when chosen.
TEST_F(DefaultSizeTexts, ZoneGridSettingsShowsEveryPanelModelWholeInItsCombo) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "measures the window as the X11 desktop lays it out; run under Xvfb with QT_QPA_PLATFORM=xcb";
    const std::filesystem::path file = dir / "grid.hmi";
    write_project(file, Json::array(), Json{{"grid_settings", Json{{"hmi_model_name", "Quillon 10"}}}});
    MainWindow w;
    open_in_studio(w, file, QSize(1366, 728));
    std::vector<std::string> faults;
    int offered = 0;
    ASSERT_TRUE(look_at_modal<GridDialog>([&] { w._shell.act_grid_cfg->trigger(); }, [&](GridDialog& g) {
        QComboBox* combo = g._model_combo;
        offered = combo->count();
        for (int i = 0; i < combo->count(); ++i) {
            combo->setCurrentIndex(i);
            QApplication::processEvents();
            QStyleOptionComboBox opt;
            opt.initFrom(combo);
            opt.currentText = combo->currentText();
            opt.subControls = QStyle::SC_All;
            opt.frame = combo->hasFrame();
            const QRect field = combo->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, combo);
            const int needs = combo->fontMetrics().horizontalAdvance(combo->currentText());
            if (field.width() < needs) faults.push_back(describe(combo, combo->currentText(), field.width(), needs));
        }
        // The open list shows each entry whole too.
        combo->showPopup();
        QTest::qWait(100);
        QAbstractItemView* list = combo->view();
        if (list->sizeHintForColumn(0) > list->viewport()->width())
            faults.push_back("the open list: " + std::to_string(list->viewport()->width()) + " px for " +
                             std::to_string(list->sizeHintForColumn(0)));
        combo->hidePopup();
    }));
    EXPECT_GT(offered, 2);
    EXPECT_THAT(faults, ::testing::IsEmpty());
}

// The caption of an indicator as a project holds it, as the palette makes a new one and as an
// older record or a brief gives it (100 x 80), selected in Edit mode and not: the screen shows it
// whole, neither covered by a resize handle nor cut before the lamp.
TEST_F(DefaultSizeTexts, AnIndicatorsCaptionReadsWholeOnTheScreenSelectedOrNot) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "reads the X11 screen; run under Xvfb with QT_QPA_PLATFORM=xcb";
    Json fresh = Indicator().to_dict();
    fresh["x"] = 70;
    fresh["y"] = 50;
    fresh["tag_name"] = "Level";
    Json narrow = fresh;
    narrow["x"] = 280;
    narrow["w"] = 100;
    const std::filesystem::path file = dir / "indicator.hmi";
    write_project(file, Json::array({fresh, narrow}));
    studio_look();
    MainWindow w;
    open_in_studio(w, file, QSize(1366, 728));
    ASSERT_EQ(w._canvas->_widgets.size(), 2u);
    for (HMIWidget* lamp : w._canvas->_widgets) {
        for (const bool selected : {false, true}) {
            SCOPED_TRACE(std::to_string(lamp->width()) + (selected ? " px wide, selected" : " px wide"));
            w._canvas->_set_selection(selected ? std::vector<HMIWidget*>{lamp} : std::vector<HMIWidget*>{});
            QApplication::processEvents();
            QTest::qWait(150);
            const auto* indicator = static_cast<Indicator*>(lamp);
            // The caption's line, from past the left resize handle (what it covers does not show)
            // to the lamp.
            const int line = lamp->fontMetrics().height() * 2;
            const int left = HANDLE_SIZE + 1;
            const QRect caption(lamp->mapToGlobal(QPoint(left, (lamp->height() - line) / 2)),
                                QSize(static_cast<int>(indicator->_lamp_rect().left()) - left, line));
            const std::vector<std::string> words = screen_words(caption);
            // The reader takes the capital of a small caption for a small letter now and then.
            EXPECT_TRUE(std::any_of(words.begin(), words.end(),
                                    [](const std::string& w) { return QString::fromStdString(w).compare(QStringLiteral("Indicator"), Qt::CaseInsensitive) == 0; }))
                << "read \"" << joined(words) << "\"";
        }
    }
}

// The OPC-UA Server window opened from the menu on a project with tags, some exposed: each row's
// check box stands apart from its name on the screen, ticked or not.
TEST_F(DefaultSizeTexts, TheOpcUaServerTagListShowsEachCheckBoxApartFromItsName) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "looks at the X11 screen; run under Xvfb with QT_QPA_PLATFORM=xcb";
    Json tags = Json::array();
    for (int i = 0; i < 12; ++i) tags.push_back(Json{{"name", "Line_Tag_" + std::to_string(i)}, {"data_type", "REAL"}});
    const std::filesystem::path file = dir / "opcua.hmi";
    write_project(file, Json::array(),
                  Json{{"tags", tags}, {"opcua_server", Json{{"enabled", true}, {"tags", Json::array({"Line_Tag_1", "Line_Tag_4"})}}}});
    studio_look();
    MainWindow w;
    open_in_studio(w, file, QSize(1366, 728));
    w._shell.act_opcua_server->trigger();
    auto* d = shown_window<OpcUaServerDialog>();
    ASSERT_NE(d, nullptr);
    QTest::qWait(200);
    QListWidget* list = d->_list;
    ASSERT_GE(list->count(), 12);
    // Each box with a pixel of the row's ground above and below it, so the boxes of two rows do
    // not run into one column; and the name right of the box, not over it.
    const int box = list->style()->pixelMetric(QStyle::PM_IndicatorHeight, nullptr, list);
    const int box_w = list->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, list);
    const QImage seen = on_screen(list->viewport());
    const Greys greys{seen, seen.rect()};
    const int ground = greys.at(list->viewport()->width() - 4, 2);
    for (int i = 0; i < 6; ++i) {
        const QRect row = list->visualItemRect(list->item(i));
        SCOPED_TRACE(to_std(list->item(i)->text()));
        EXPECT_GE(row.height(), box + 2) << "a row of " << row.height() << " px holds a box of " << box;
        // On the screen: the row's top and bottom lines are ground where the box stands.
        int ink = 0;
        for (int x = row.left(); x < row.left() + box_w + 8 && x < seen.width(); ++x)
            for (const int y : {row.top(), row.bottom()})
                if (y >= 0 && y < seen.height()) ink += std::abs(greys.at(x, y) - ground) > 40;
        EXPECT_EQ(ink, 0) << "the box reaches the row's edge";
    }
    d->close();
}

// The fault of a scroll bar that a style sheet draws in place of the style: its picture on the
// screen against the same bar (orientation, size, range, page and value) as the style draws a
// bare one.
std::vector<std::string> unlike_the_style(QScrollBar* bar) {
    QScrollBar twin(bar->orientation());
    twin.setRange(bar->minimum(), bar->maximum());
    twin.setPageStep(bar->pageStep());
    twin.setValue(bar->value());
    twin.resize(bar->size());
    twin.ensurePolished();
    const QImage drawn = twin.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage seen = on_screen(bar).convertToFormat(QImage::Format_RGB32);
    if (drawn.size() != seen.size()) return {"a scroll bar grabbed at another size"};
    long differing = 0;
    for (int y = 0; y < seen.height(); ++y)
        for (int x = 0; x < seen.width(); ++x) {
            const QColor a = seen.pixelColor(x, y), b = drawn.pixelColor(x, y);
            differing += std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) > 60;
        }
    const double share = double(differing) / (double(seen.width()) * seen.height());
    if (share < 0.05) return {};
    return {"a scroll bar of " + std::to_string(bar->width()) + "x" + std::to_string(bar->height()) + " differs from the style's in " +
            std::to_string(int(share * 100)) + " % of its pixels"};
}

// Each tab of the left pane of a project opened from its file, with enough components and tags to
// scroll: its scroll bars, spin boxes and check boxes look as the studio's style draws them, not
// as the pane's own colours and edge would.
TEST_F(DefaultSizeTexts, TheLeftPanesControlsLookAsTheStyleDrawsThem) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "looks at the X11 screen; run under Xvfb with QT_QPA_PLATFORM=xcb";
    Json tags = Json::array();
    for (int i = 0; i < 80; ++i) tags.push_back(Json{{"name", "Line_Tag_" + std::to_string(i)}, {"data_type", "REAL"}});
    const std::filesystem::path file = dir / "left.hmi";
    write_project(file, Json::array(), Json{{"tags", tags}});
    studio_look();
    MainWindow w;
    open_in_studio(w, file, QSize(1366, 728));
    int bars = 0;
    for (int i = 0; i < w._left_tabs->count(); ++i) {
        SCOPED_TRACE(to_std(w._left_tabs->tabText(i)));
        w._left_tabs->setCurrentIndex(i);
        QApplication::processEvents();
        QWidget* page = w._left_tabs->currentWidget();
        for (QScrollBar* bar : page->findChildren<QScrollBar*>()) {
            if (!bar->isVisible() || bar->width() < 6 || bar->height() < 6) continue;
            ++bars;
            EXPECT_THAT(on_screen_faults(page, [bar] { return unlike_the_style(bar); }), ::testing::IsEmpty());
        }
        EXPECT_THAT(controls_drawn_wrong(page), ::testing::IsEmpty());
    }
    EXPECT_GE(bars, 1) << "no scroll bar shown to look at";
}

}  // namespace
}  // namespace velquor::test
