// The camera's vision jobs on USB frames and the reference images they compare against. Jobs run
// on the GUI thread in a fixed order and write their outputs through write_tag on every
// processed frame; the decoded master images and symbols are kept until their stored text
// changes.
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include <QCryptographicHash>

#include "core/error_log.h"
#include "core/py_base64.h"
#include "core/py_number.h"
#include "core/py_text.h"
#include "core/tag_value.h"
#include "hmi/qt_text.h"
#include "hmi/vision/camera_widget.h"
#include "vision_api/vision_module.h"

namespace velquor {

namespace {

using camera::int_of;
using camera::real_of;
using camera::text_of;

// Stored as x, y, w, h; box_of in camera_overlay.cpp reads the entries by position, so the order
// must stay the same in both.
Json box_json(const vision::Box& b) { return Json::array({b.x, b.y, b.w, b.h}); }

// A region's number the job cannot do without: a stored region missing it, or holding something
// other than a number, is malformed and fails the whole run.
int region_int(const Json& region, const char* key) {
    const auto it = region.find(key);
    if (it == region.end() || !it->is_number()) throw std::invalid_argument(std::string("teach region has no ") + key);
    const double v = it->get<double>();
    // Keeps the cast below within the range of int: infinity, NaN and anything beyond a thousand
    // million either way is refused. Fractions are cut toward zero, so 12.9 becomes 12 and -3.7
    // becomes -3.
    if (!std::isfinite(v) || std::fabs(v) > 1.0e9) throw std::invalid_argument(std::string("teach region ") + key);
    return static_cast<int>(std::trunc(v));
}

// The digest a cached picture is kept with. Stored text is base64, ASCII by definition; any
// other byte means a damaged record, which fails the calling run rather than decoding.
std::string ascii_digest(const std::string& text) {
    for (const unsigned char c : text)
        if (c >= 0x80) throw std::invalid_argument("reference image text is not ASCII");
    // The digest is a short key of 40 hex characters, compared in place of the whole picture text
    // to see whether that text has changed.
    return QCryptographicHash::hash(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())),
                                    QCryptographicHash::Sha1)
        .toHex()
        .toStdString();
}

// The stored picture decoded in colour; empty when it does not decode. Only bytes reach the
// decoder, never a path; OpenCV's own pixel limit stays in force.
template <typename... Args>
vision::Frame decode_reference(const std::string& text, fmt::format_string<Args...> failure, Args&&... args) {
    // Text that is not valid base64 and bytes the decoder rejects end alike: one log entry and an
    // empty frame. Callers therefore test for empty() and need no handler of their own.
    const auto bytes = py_b64decode(text);
    if (!bytes) {
        root_logger().error(failure, std::forward<Args>(args)...);
        return {};
    }
    try {
        return vision::vision_module().decode_image_bytes(*bytes);
    } catch (const std::exception&) {
        root_logger().exception(failure, std::forward<Args>(args)...);
        return {};
    }
}

// One cached reference picture: the cached image while its key holds, else the text decoded
// (and cached when it decodes).
template <typename Key, typename Decode>
vision::Frame cached_picture(vision::Frame& cache, std::optional<Key>& cache_key, const Key& key, Decode decode) {
    // The key is compared before decoding, which spares a decode on every processed frame.
    if (!cache.empty() && cache_key == key) return cache;
    vision::Frame image = decode();
    // A failure is not cached: the earlier picture and key stay as they were, and the next call
    // tries the text again.
    if (image.empty()) return {};
    cache = image;
    cache_key = key;
    return image;
}

}  // namespace

// A blank tag name means the output is not connected, so jobs can call this for each output
// without checking first.
void CameraWidget::_write_output(const Json& tag_key, const Json& value) {
    const std::string tag = text_of(tag_key);
    if (!tag.empty()) emit write_tag(to_qstring(tag), value);
}

// ---- Reference images --------------------------------------------------------------------------

long long CameraWidget::_active_teach_program_index() const {
    // The program chosen through the select tag wins while that tag is configured and its last
    // index is in range; otherwise the stored index counts, and -1 means none. With three
    // programs, a tag value of 5 and a stored index of 1, the result is 1.
    const long long n = teach_programs.is_array() ? static_cast<long long>(teach_programs.size()) : 0;
    if (!text_of(teach_program_select_tag).empty() && _teach_selected_program_index &&
        *_teach_selected_program_index >= 0 && *_teach_selected_program_index < n)
        return *_teach_selected_program_index;
    const long long chosen = int_of(teach_active_program_index, -1);
    if (chosen >= 0 && chosen < n) return chosen;
    return -1;
}

// Gives an empty frame for an index out of range, a program that is not a map or one without a
// picture; the teach job then skips its whole block.
vision::Frame CameraWidget::_get_teach_master_frame(long long program_index) {
    if (!teach_programs.is_array() || program_index < 0 || program_index >= static_cast<long long>(teach_programs.size()))
        return {};
    const Json& program = teach_programs[static_cast<std::size_t>(program_index)];
    const std::string text = program.is_object() ? text_of(program.value("master_image", Json(""))) : std::string();
    if (text.empty()) return {};
    // One master is kept at a time. The index is part of the key, so changing the program decodes
    // again, as does teaching a new picture under the same index.
    const std::pair<long long, std::string> key{program_index, ascii_digest(text)};
    return cached_picture(_teach_master_cache, _teach_master_cache_key, key, [&] {
        return decode_reference(text, "CameraWidget: teach master image decode failed");
    });
}

// Uses the same digest check as the master image, so a symbol replaced in the record is noticed
// even if nobody cleared the cache.
vision::Frame CameraWidget::_get_count_symbol_frame() {
    const std::string text = text_of(count_symbol_image);
    if (text.empty()) return {};
    return cached_picture(_count_symbol_cache, _count_symbol_cache_hash, ascii_digest(text), [&] {
        return decode_reference(text, "CameraWidget: count symbol image decode failed");
    });
}

// A and B have separate caches and keys, because one measurement needs both; a shared slot would
// be decoded twice on every run.
vision::Frame CameraWidget::_get_distance_symbol_frame(const std::string& which) {
    const bool a = which == "a";
    const std::string text = text_of(a ? distance_symbol_a_image : distance_symbol_b_image);
    if (text.empty()) return {};
    return cached_picture(a ? _distance_symbol_a_cache : _distance_symbol_b_cache,
                          a ? _distance_symbol_a_cache_hash : _distance_symbol_b_cache_hash, ascii_digest(text), [&] {
                              return decode_reference(text, "CameraWidget: distance symbol {} image decode failed",
                                                      which);
                          });
}

// ---- The jobs ----------------------------------------------------------------------------------

void CameraWidget::_run_vision(const vision::Frame& frame, bool force) {
    // Teaching counts as active only with at least one stored program; the switch alone does not
    // keep the run going.
    const bool teach_active = is_truthy(teach_enabled) && teach_programs.is_array() && !teach_programs.empty();
    const bool color = is_truthy(vision_color_enabled);
    const bool count = is_truthy(vision_count_enabled);
    const bool distance = is_truthy(vision_distance_enabled);
    const bool ocr = is_truthy(vision_ocr_enabled);
    const bool barcode = is_truthy(vision_barcode_enabled);
    // With all jobs off the last result is dropped, so the overlay does not go on showing old
    // readings. The frame counter stands still meanwhile.
    if (!color && !count && !teach_active && !ocr && !barcode && !distance) {
        _vision_result.reset();
        return;
    }
    // A forced run, such as one from a trigger tag, neither waits for the interval nor moves the
    // counter. With an interval of 3, frames 3, 6 and 9 are processed.
    if (!force) {
        ++_vision_frame_no;
        // An interval of zero or less is raised to 1, meaning every frame; zero would otherwise be
        // a division by zero in the next line.
        const long long interval = std::max<long long>(1, int_of(vision_interval_frames, 3));
        if (_vision_frame_no % interval != 0) return;
    }

    // Collected in a local object and stored only at the end, so a run that throws leaves the
    // previous result untouched.
    Json result = Json::object();
    result["frame_size"] = Json::array({frame.cols, frame.rows});
    try {
        vision::VisionModule& vm = vision::vision_module();
        if (color) {
            const double coverage =
                vm.color_coverage_pct(frame, text_of(color_target), real_of(color_tolerance, 20.0));
            // Compares the unrounded coverage, and equality counts as a match. With a threshold of
            // 10, a coverage of 9.96 does not match although its tag receives 10.0.
            const bool match = coverage >= real_of(color_match_threshold, 10.0);
            const std::string name = vm.dominant_color_name(frame);
            result["coverage"] = coverage;
            result["match"] = match;
            result["color_name"] = name;
            _write_output(color_coverage_tag, py_round(coverage, 1));
            _write_output(color_match_tag, match);
            _write_output(color_name_tag, name);
        }

        if (count) {
            vision::Frame image = frame;
            // The offset stays zero when the whole frame is counted, so the shift of the boxes
            // further down applies in both cases.
            int ox = 0, oy = 0;
            const long long rw = int_of(count_roi_w, 0), rh = int_of(count_roi_h, 0);
            if (rw > 0 && rh > 0) {
                ox = static_cast<int>(int_of(count_roi_x, 0));
                oy = static_cast<int>(int_of(count_roi_y, 0));
                image = vm.crop_frame(frame, ox, oy, static_cast<double>(rw), static_cast<double>(rh));
            }
            const std::string source = text_of(count_source);
            // An empty region or a missing symbol leaves only an error text: no count is stored
            // and the count tag is not written, so the tag gets no false zero.
            if (image.empty()) {
                result["count_error"] = "Count region is empty -- reset it (Count Region\u2026)";
            } else if (source == "By Symbol" && text_of(count_symbol_image).empty()) {
                result["count_error"] = "No symbol taught yet -- click \"Teach Symbol\u2026\"";
            } else {
                const int min_area = static_cast<int>(int_of(count_min_area, 200));
                const bool invert = is_truthy(count_invert);
                std::vector<vision::Box> boxes;
                if (source == "By Target Color") {
                    boxes = vm.count_by_color(image, text_of(color_target), real_of(color_tolerance, 20.0), min_area);
                } else if (source == "By Shape") {
                    boxes = vm.count_by_shape(image, min_area, text_of(count_shape), invert);
                } else if (source == "By Symbol") {
                    const vision::Frame symbol = _get_count_symbol_frame();
                    if (!symbol.empty())
                        boxes = vm.count_by_symbol(image, symbol, real_of(count_symbol_threshold, 70.0));
                } else {
                    // A source that is none of the three names above counts by contrast, including
                    // a blank one.
                    boxes = vm.count_by_contrast(image, min_area, invert);
                }
                Json list = Json::array();
                // Boxes are found relative to the cropped region and moved back to frame
                // positions, which the overlay draws: a box at 5, 8 in a region starting at 100,
                // 50 becomes 105, 58. The loop variable is a copy, so `boxes` itself is unchanged.
                for (vision::Box b : boxes) {
                    b.x += ox;
                    b.y += oy;
                    list.push_back(box_json(b));
                }
                result["boxes"] = list;
                result["count"] = static_cast<long long>(boxes.size());
                _write_output(count_tag, static_cast<long long>(boxes.size()));
            }
        }

        if (distance) {
            const double mm_per_px = real_of(distance_mm_per_px, 0.0);
            // The symbols are checked before the calibration, so someone setting up the job is
            // told the first step first. None of the error cases writes the distance tag.
            if (text_of(distance_symbol_a_image).empty() || text_of(distance_symbol_b_image).empty()) {
                result["distance_error"] = "Teach both Symbol A and Symbol B first";
            } else if (!(mm_per_px > 0.0)) {
                // The negated comparison also catches NaN, which a test for "zero or less" would
                // let through.
                result["distance_error"] = "Not calibrated -- click \"Calibrate Distance\u2026\"";
            } else {
                const double threshold = real_of(distance_symbol_threshold, 70.0);
                const vision::Frame sym_a = _get_distance_symbol_frame("a");
                const vision::Frame sym_b = _get_distance_symbol_frame("b");
                // A symbol that does not decode is treated like one that is not in the frame, so
                // no search runs with an empty picture.
                const auto match_a = sym_a.empty() ? std::nullopt : vm.find_symbol(frame, sym_a, threshold);
                const auto match_b = sym_b.empty() ? std::nullopt : vm.find_symbol(frame, sym_b, threshold);
                if (!match_a || !match_b) {
                    // Names just what is missing: "Symbol A", "Symbol B" or "Symbol A and Symbol
                    // B", followed by "not found in frame".
                    std::string missing = !match_a ? "Symbol A" : "";
                    if (!match_b) missing += missing.empty() ? "Symbol B" : " and Symbol B";
                    result["distance_error"] = missing + " not found in frame";
                } else {
                    const double px = vision::distance_between_boxes_px(match_a->box, match_b->box);
                    // At 0.5 mm per pixel, 120 pixels give 60 mm. The result keeps the full value,
                    // while the tag receives two decimals.
                    const double mm = px * mm_per_px;
                    result["distance_box_a"] = box_json(match_a->box);
                    result["distance_box_b"] = box_json(match_b->box);
                    result["distance_px"] = px;
                    result["distance_mm"] = mm;
                    _write_output(distance_tag, py_round(mm, 2));
                }
            }
        }

        if (ocr) {
            vision::Frame image = frame;
            // Unless both sides are positive, the whole frame is read.
            const long long rw = int_of(ocr_roi_w, 0), rh = int_of(ocr_roi_h, 0);
            if (rw > 0 && rh > 0)
                image = vm.crop_frame(frame, static_cast<double>(int_of(ocr_roi_x, 0)),
                                      static_cast<double>(int_of(ocr_roi_y, 0)), static_cast<double>(rw),
                                      static_cast<double>(rh));
            if (image.empty()) {
                result["ocr_error"] = "OCR region is empty -- reset it (OCR Region\u2026)";
            } else {
                // Stays empty when reading fails. The handlers below turn the failure into an
                // error text, so trouble with OCR does not stop the barcode and teach jobs that
                // follow.
                std::optional<vision::OcrReading> reading;
                // The engine program named by the record only ever runs inside read_text, from an
                // argument vector and under its time limit.
                try {
                    reading = vm.read_text(image, text_of(ocr_language), text_of(ocr_whitelist),
                                           real_of(ocr_min_confidence, 60.0), text_of(ocr_tesseract_path));
                } catch (const vision::VisionComponentMissing& e) {
                    result["ocr_error"] = e.what();
                } catch (const std::exception& e) {
                    const std::string why = e.what();
                    // A blank message is replaced because the overlay shows an error only when its
                    // text is not empty.
                    result["ocr_error"] = why.empty() ? "OCR failed" : why;
                }
                if (reading) {
                    Json words = Json::array();
                    // Word boxes are stored as read_text returns them; no region offset is added,
                    // unlike the count boxes.
                    for (const vision::OcrWord& w : reading->words)
                        words.push_back(Json{{"text", w.text}, {"confidence", w.confidence}, {"box", box_json(w.box)}});
                    result["ocr_text"] = reading->text;
                    result["ocr_confidence"] = reading->confidence;
                    result["ocr_words"] = std::move(words);
                    _write_output(ocr_text_tag, reading->text);
                    // With no text to look for, neither the match key nor the match tag is
                    // written.
                    const std::string wanted = text_of(ocr_match_text);
                    if (!wanted.empty()) {
                        // Both sides are lowered and the wanted text may stand anywhere in the
                        // reading: "ok" is found in "LOT OK 12".
                        const bool found = py_lower(reading->text).find(py_lower(wanted)) != std::string::npos;
                        result["ocr_match"] = found;
                        _write_output(ocr_match_tag, found);
                    }
                }
            }
        }

        if (barcode) {
            // Separates "could not look" (nullopt) from "looked and found nothing" (an empty
            // list), which the overlay shows as an error or as "Codes: none".
            std::optional<std::vector<vision::CodeReading>> codes;
            try {
                // Only a missing component is handled here; any other exception goes to the outer
                // handler and ends the run.
                codes = vm.read_codes(frame);
            } catch (const vision::VisionComponentMissing& e) {
                result["barcode_error"] = e.what();
            }
            if (codes) {
                Json list = Json::array();
                for (const vision::CodeReading& c : *codes)
                    list.push_back(Json{{"type", c.type}, {"data", c.data}, {"box", box_json(c.box)}});
                result["barcodes"] = std::move(list);
                _write_output(barcode_count_tag, static_cast<long long>(codes->size()));
                // Without a code, data and type are written as blank text, so the tags do not keep
                // the code of an earlier frame. With several codes, the first one fills them.
                _write_output(barcode_data_tag, codes->empty() ? std::string() : codes->front().data);
                _write_output(barcode_type_tag, codes->empty() ? std::string() : codes->front().type);
            }
        }

        if (teach_active) {
            // Without a valid program or a usable master the block is skipped: no teach keys are
            // stored and no teach tags are written.
            const long long index = _active_teach_program_index();
            const vision::Frame master = index >= 0 ? _get_teach_master_frame(index) : vision::Frame();
            if (!master.empty()) {
                // The master is not empty, so the index is in range and the program is a map;
                // otherwise _get_teach_master_frame would have returned an empty frame.
                const Json& program = teach_programs[static_cast<std::size_t>(index)];
                const Json name = Json(program.is_object() ? text_of(program.value("name", Json(""))) : std::string());
                const Json regions = program.is_object() ? program.value("regions", Json::array()) : Json::array();
                // Malformed teach data throws to the outer handler, so the results of the earlier
                // jobs do not reach the screen either, though their tags are already written.
                if (!regions.is_array()) throw std::invalid_argument("teach program regions is not a list");
                Json region_results = Json::array();
                bool all_match = true;
                double score_sum = 0.0;
                for (const Json& r : regions) {
                    if (!r.is_object()) throw std::invalid_argument("teach region is not a map");
                    const int x = region_int(r, "x"), y = region_int(r, "y");
                    const int w = region_int(r, "w"), h = region_int(r, "h");
                    // Stays at the taught place unless a shape search reports another one.
                    int found_x = x, found_y = y;
                    double score = 0.0;
                    if (text_of(r.value("detect", Json(""))) == "Shape") {
                        const vision::Frame master_crop = vm.crop_frame(master, x, y, w, h);
                        const long long margin = int_of(r.value("search_margin", Json(0)), 0);
                        // A positive margin lets the part be looked for around its taught place,
                        // and the position found is stored for the overlay. With zero, the two
                        // crops are compared in place.
                        if (margin > 0) {
                            const vision::SearchResult s =
                                vm.shape_search_pct(master_crop, frame, x, y, w, h, static_cast<int>(margin));
                            score = s.score;
                            found_x = s.found_x;
                            found_y = s.found_y;
                        } else {
                            score = vm.shape_similarity_pct(master_crop, vm.crop_frame(frame, x, y, w, h));
                        }
                    } else {
                        const vision::Frame test_crop = vm.crop_frame(frame, x, y, w, h);
                        // A region taught on a larger picture can lie wholly outside this frame:
                        // nothing of it is seen, so nothing matches.
                        if (!test_crop.empty()) {
                            // The colour for a region that stores none: pure red in blue, green,
                            // red order. A stored color_bgr replaces it entirely, and an entry in
                            // it that is not a number throws and ends the run.
                            std::vector<double> target{0, 0, 255};
                            if (const auto it = r.find("color_bgr"); it != r.end()) {
                                target.clear();
                                for (const Json& c : *it) target.push_back(c.get<double>());
                            }
                            score = vm.taught_color_coverage_pct(test_crop, target,
                                                                 real_of(r.value("tolerance", Json(20)), 20.0));
                        }
                    }
                    // A region without its own threshold needs a score of at least 60.
                    const bool match = score >= real_of(r.value("match_threshold", Json(60.0)), 60.0);
                    // The taught region is copied and extended, so the overlay finds size, found
                    // position and match in one entry and the stored program is not changed.
                    Json rr = r;
                    rr["score"] = score;
                    rr["match"] = match;
                    rr["found_x"] = found_x;
                    rr["found_y"] = found_y;
                    region_results.push_back(std::move(rr));
                    all_match = all_match && match;
                    score_sum += score;
                    // Region tags go out as each region is scored, so a malformed later region
                    // leaves the tags of the earlier ones already written.
                    _write_output(r.value("score_tag", Json("")), py_round(score, 1));
                    _write_output(r.value("match_tag", Json("")), match);
                }
                const std::size_t n = region_results.size();
                // Without the count check, a program with no regions would pass, because all_match
                // starts as true; here it fails with a score of 0.
                const bool overall_match = n > 0 && all_match;
                // A plain average that does not decide the match: scores of 90 and 50 give 70, yet
                // the program fails if the second region misses its threshold.
                const double overall_score = n > 0 ? score_sum / static_cast<double>(n) : 0.0;
                result["teach_program_name"] = name;
                result["teach_regions"] = std::move(region_results);
                result["teach_overall_match"] = overall_match;
                result["teach_overall_score"] = overall_score;
                _write_output(program.value("result_tag", Json("")), overall_match);
                _write_output(program.value("score_tag", Json("")), py_round(overall_score, 1));
                _write_output(teach_active_program_name_tag, name);
            }
        }
    } catch (const std::exception&) {
        // The tags written so far stand; the previous result stays on screen.
        root_logger().exception("CameraWidget: vision processing raised");
        return;
    }
    // Reached only when no job has thrown. The result is replaced as a whole, so the overlay does
    // not mix readings from two runs.
    _vision_result = std::move(result);
}

}  // namespace velquor
