#pragma once
// A camera stand-in for the teach dialogs and a recorder that answers their message boxes.
#include <QApplication>
#include <QByteArray>
#include <QTest>
#include <QTimer>

#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "core/json.h"
#include "hmi/vision/teach_dialog_canvas.h"
#include "vision/frame_mat.h"

namespace velquor::test {

class FakeTeachCamera : public TeachCameraSource {
public:
    cv::Mat frame;
    Json programs = Json::array();
    std::vector<long long> master_requests;

    velquor::vision::Frame teach_last_frame() const override { return velquor::vision::frame_of(frame); }
    Json teach_program_list() const override { return programs; }
    velquor::vision::Frame _get_teach_master_frame(long long index) override {
        master_requests.push_back(index);
        if (!programs.is_array() || index < 0 || index >= static_cast<long long>(programs.size())) return {};
        const Json& p = programs[static_cast<std::size_t>(index)];
        if (!p.contains("master_image") || !p["master_image"].is_string()) return {};
        const QByteArray bytes = QByteArray::fromBase64(QByteArray::fromStdString(p["master_image"].get<std::string>()));
        if (bytes.isEmpty()) return {};
        const cv::Mat raw(1, static_cast<int>(bytes.size()), CV_8UC1, const_cast<char*>(bytes.data()));
        return velquor::vision::frame_of(cv::imdecode(raw, cv::IMREAD_COLOR));
    }
};

struct TeachSeenBox {
    QMessageBox::Icon icon;
    QString title, text;
};

// Replaces the dialogs' message boxes while it lives; questions get `answer`.
class TeachBoxes {
public:
    TeachBoxes() : _old_message(teach_message_box()), _old_question(teach_question_box()) {
        teach_message_box() = [this](QWidget*, QMessageBox::Icon icon, const QString& title, const QString& text) {
            seen.push_back({icon, title, text});
        };
        teach_question_box() = [this](QWidget*, const QString& title, const QString& text) {
            questions.push_back({QMessageBox::Question, title, text});
            return answer;
        };
    }
    ~TeachBoxes() {
        teach_message_box() = _old_message;
        teach_question_box() = _old_question;
    }
    QString last_text() const { return seen.empty() ? QString() : seen.back().text; }

    std::vector<TeachSeenBox> seen;
    std::vector<TeachSeenBox> questions;
    bool answer = true;

private:
    TeachMessageFn _old_message;
    TeachQuestionFn _old_question;
};

// Shows a dialog, lets the layout settle and mirrors the frame again at the canvas's real size.
template <class Dialog>
void show_settled(Dialog& dlg) {
    dlg.show();
    QApplication::processEvents();
    if (!dlg._frame.empty()) dlg._show_frame(dlg._frame);
}

// A left-button drag on a canvas between two pixmap-local points.
inline void drag_on(FrameCanvas* canvas, QPoint from, QPoint to) {
    QTest::mousePress(canvas, Qt::LeftButton, {}, from + canvas->_pixmap_offset);
    QTest::mouseMove(canvas, to + canvas->_pixmap_offset);
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, to + canvas->_pixmap_offset);
}

// A three-channel frame with a coloured block, so crops have a known mean colour.
inline cv::Mat block_frame(int w, int h) {
    cv::Mat f(h, w, CV_8UC3, cv::Scalar(30, 60, 90));
    cv::rectangle(f, cv::Rect(w / 4, h / 4, w / 4, h / 4), cv::Scalar(200, 100, 20), cv::FILLED);
    return f;
}

}  // namespace velquor::test
