// Text reading (Tesseract, linked or as a program) and code reading (ZBar).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <tesseract/baseapi.h>
#include <zbar.h>

#include "core/py_number.h"
#include "core/py_text.h"
#include "core/utf8.h"
#include "vision/vision_processing.h"

// Passed to posix_spawnp, so the OCR program inherits this process's environment, TESSDATA_PREFIX
// included.
extern char** environ;

// zbar.h declares its C interface inside namespace zbar when compiled as C++.
using namespace zbar;

namespace velquor::vision {

namespace {

// ---- engine location and the linked engine ----------------------------------------------------

std::mutex engine_mutex;
// Empty selects the linked engine; any other value is the program to run instead.
std::string engine_location;  // guarded by engine_mutex
// Atomic because run_engine's limit is read without engine_mutex.
std::atomic<int> engine_timeout_ms{10000};

// The data folder is part of the key because TESSDATA_PREFIX can change between calls: a new value
// then gets its own engine instead of one loaded from the old folder.
struct EngineKey {
    std::string lang;
    std::string data_path;
    bool operator<(const EngineKey& o) const { return std::tie(lang, data_path) < std::tie(o.lang, o.data_path); }
};

// Initialising an engine loads its language model (about a second); one per language and data
// folder is kept for the life of the process. Guarded by engine_mutex, which is held while an
// engine reads, since one engine cannot read two images at once.
std::map<EngineKey, std::unique_ptr<tesseract::TessBaseAPI>>& engines() {
    // Allocated and never deleted, so the map still exists when drop_engines runs at exit,
    // whatever the order in which statics are destroyed.
    static auto* cache = new std::map<EngineKey, std::unique_ptr<tesseract::TessBaseAPI>>();
    return *cache;
}

// Tesseract's own caches are statics made during the first Init; the engines must be ended before
// those go, so they are dropped by an exit handler registered after that Init.
void drop_engines() {
    // Waits for a read in progress on the linked engine, which holds the same mutex, before the
    // engines are destroyed.
    std::lock_guard lock(engine_mutex);
    engines().clear();
}

// Finds or loads the engine for a language. The caller must hold engine_mutex, both for the map
// and for as long as it uses the returned reference. The reference stays valid as the map grows,
// since entries are removed only by drop_engines.
tesseract::TessBaseAPI& engine_for(const std::string& lang) {
    const char* prefix = std::getenv("TESSDATA_PREFIX");
    EngineKey key{lang, prefix ? prefix : ""};
    auto& cache = engines();
    auto it = cache.find(key);
    if (it != cache.end()) return *it->second;
    auto api = std::make_unique<tesseract::TessBaseAPI>();
    // A null path leaves the search for language data to Tesseract's default. On failure the new
    // engine is destroyed without entering the cache, so the next call tries to load it again.
    if (api->Init(key.data_path.empty() ? nullptr : key.data_path.c_str(), lang.c_str(), tesseract::OEM_DEFAULT) != 0)
        throw VisionError("OCR language \"" + lang + "\" could not be loaded (is its language data installed?)");
    // A function-local static runs its initialiser once, so the handler is registered a single
    // time however many engines are loaded. Exit handlers run in reverse order of registration,
    // which puts this one ahead of the destructors of statics built during that Init.
    static const bool exit_handler = (std::atexit(drop_engines), true);
    (void)exit_handler;
    return *cache.emplace(std::move(key), std::move(api)).first->second;
}

// Reads a one-channel, 8-bit image with the shared engine. engine_mutex must be held from before
// this call until it returns, because the settings, the image and the result all live in the
// engine.
std::string tsv_from_linked_engine(const cv::Mat& bw, const std::string& lang, const std::string& whitelist) {
    tesseract::TessBaseAPI& api = engine_for(lang);
    // Both are set on every call: the engine is shared, and a whitelist left from an earlier
    // caller must not restrict this one.
    api.SetPageSegMode(tesseract::PSM_SINGLE_BLOCK);
    api.SetVariable("tessedit_char_whitelist", whitelist.c_str());
    // One byte per pixel, with the matrix's own row step, so rows that carry padding are still
    // read correctly.
    api.SetImage(bw.data, bw.cols, bw.rows, 1, static_cast<int>(bw.step));
    api.SetSourceResolution(70);  // the engine's own guess for an image without one, minus its warning
    // GetTSVText hands over an array made with new[], hence the array form of unique_ptr.
    std::unique_ptr<char[]> tsv(api.GetTSVText(0));
    // Drops the image and the recognition results but keeps the language model, which is the
    // costly part. The table in tsv is a separate buffer and survives this.
    api.Clear();
    if (!tsv) throw VisionError("OCR failed: the engine gave no result");
    return std::string(tsv.get());
}

// ---- the engine program -----------------------------------------------------------------------

class TempImage {
public:
    // Writes the whole picture to a new file or throws VisionError. The descriptor is closed
    // before the constructor ends, so the program opens a complete file by its path.
    explicit TempImage(const std::vector<uchar>& bytes) {
        std::string pattern;
        try {
            pattern = (std::filesystem::temp_directory_path() / "velquor-ocr-XXXXXX.png").string();
        } catch (const std::filesystem::filesystem_error& e) {
            throw VisionError(std::string("OCR failed: no folder for temporary files: ") + e.what());
        }
        // mkstemps creates the file with mode 0600: only this user can read the picture.
        const int fd = ::mkstemps(pattern.data(), 4);
        if (fd < 0) throw VisionError(std::string("OCR failed: cannot create a temporary image: ") + std::strerror(errno));
        _path = pattern;
        std::size_t done = 0;
        // write may accept fewer bytes than asked, so the loop continues from the first unwritten
        // byte. A call interrupted by a signal before writing anything is simply repeated.
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // Saved first because close may overwrite errno before the message is built.
                const int err = errno;
                ::close(fd);
                throw VisionError(std::string("OCR failed: cannot write the temporary image: ") + std::strerror(err));
            }
            done += static_cast<std::size_t>(n);
        }
        ::close(fd);
    }
    // The file lives exactly as long as the object, so the object must outlast the program that
    // reads it.
    ~TempImage() { ::unlink(_path.c_str()); }
    // A copy would hold the same path, and whichever object died first would delete the file under
    // the other.
    TempImage(const TempImage&) = delete;
    TempImage& operator=(const TempImage&) = delete;
    const std::string& path() const { return _path; }

private:
    std::string _path;
};

// Owns both ends of a pipe. A value of -1 marks an end as closed, so an end closed early is not
// closed again by the destructor, where its number might already belong to another file.
struct Pipe {
    int fds[2] = {-1, -1};
    Pipe() {
        // Close-on-exec keeps the original descriptors out of the started program, which gets only
        // the duplicates on 1 and 2. It also keeps them out of programs started at the same time
        // by other threads; an inherited write end would delay end of file here.
        if (::pipe2(fds, O_CLOEXEC) != 0) throw VisionError(std::string("OCR failed: ") + std::strerror(errno));
    }
    ~Pipe() {
        close_read();
        close_write();
    }
    void close_read() {
        if (fds[0] >= 0) ::close(fds[0]);
        fds[0] = -1;
    }
    void close_write() {
        if (fds[1] >= 0) ::close(fds[1]);
        fds[1] = -1;
    }
};

// status is the raw value from waitpid and has to be taken apart with WIFEXITED and its relatives.
struct ProgramOutput {
    int status = 0;
    std::string out;
    std::string err;
};

// Runs the program from an argument vector (no shell: the arguments reach it exactly as given),
// collects its output and kills it when it outlives the timeout.
ProgramOutput run_engine(const std::vector<std::string>& argv, int timeout_ms) {
    Pipe out, err;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input is empty, so the program cannot wait for or consume this process's input.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // dup2 clears close-on-exec on the new descriptor, which is why 1 and 2 stay open in the
    // program.
    posix_spawn_file_actions_adddup2(&actions, out.fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err.fds[1], 2);
    std::vector<char*> args;
    // The pointers refer to the strings in argv, which outlive the spawn call. The cast only
    // satisfies the C signature; the strings are not modified.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    // A name without a slash is looked up in PATH. Failure comes back as the return value, not
    // through errno, so rc is what the checks below compare and print.
    const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc == ENOENT || rc == ENOTDIR)
        throw OcrEngineNotFound("Tesseract OCR program not found: \"" + argv[0] + "\"");
    if (rc != 0) throw VisionError("Tesseract OCR program \"" + argv[0] + "\" cannot be started: " + std::strerror(rc));
    // The parent's copies of the write ends must go before reading starts. While one is open, read
    // never reports end of file and the loop would run until the deadline.
    out.close_write();
    err.close_write();

    ProgramOutput result;
    // The deadline is fixed once on the steady clock, so neither repeated polls nor changes to the
    // system time extend it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    bool timed_out = false;
    // Both pipes are drained in one loop. Reading one to its end first could leave the program
    // blocked on the other once that pipe is full, with neither side able to go on.
    pollfd fds[2] = {{out.fds[0], POLLIN, 0}, {err.fds[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open_fds = 2;
    while (open_fds > 0) {
        // Rounded down to whole milliseconds, so a remainder under 1 ms counts as run out.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timed_out = true;
            break;
        }
        const int n = ::poll(fds, 2, static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR) continue;
        // Nothing is ready, so control goes back to the deadline check, which decides whether to
        // stop.
        if (n <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            // Any event leads to a read, not just POLLIN: when the program closes its end, poll
            // may report only a hang-up, and the read is what returns the 0 that ends this stream.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[8192];
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                // poll ignores negative descriptors, so this entry drops out while the other
                // continues. The descriptor itself is still closed by its Pipe.
                fds[i].fd = -1;
                --open_fds;
            }
        }
    }
    // The kill has to precede waitpid, which would otherwise block until the program ended by
    // itself.
    if (timed_out) ::kill(pid, SIGKILL);
    int status = 0;
    // Collects the exit status after a kill too, so no zombie process is left behind.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (timed_out)
        throw VisionError("Tesseract OCR did not finish within " + std::to_string(timeout_ms / 1000) + " s and was stopped");
    result.status = status;
    return result;
}

// Picks the line of the error output to quote in a message. Stripping before the search keeps a
// trailing newline from producing an empty last line: "a\nb\n" gives "b".
std::string last_line(std::string_view text) {
    text = py_strip(text);
    const auto nl = text.rfind('\n');
    return std::string(py_strip(nl == std::string_view::npos ? text : text.substr(nl + 1)));
}

// The counterpart of tsv_from_linked_engine for an external program: same image, same kind of
// table. It uses no shared engine, so engine_mutex is not needed.
std::string tsv_from_program(const std::string& program, const cv::Mat& bw, const std::string& lang,
                             const std::string& whitelist) {
    std::vector<uchar> png;
    if (!cv::imencode(".png", bw, png)) throw VisionError("OCR failed: the image cannot be encoded");
    TempImage image(png);
    // Mode 6 is the single-block segmentation that the linked engine is set to as well, so both
    // routes lay out the page alike. "stdout" sends the result to the pipe instead of a file.
    std::vector<std::string> argv = {program, image.path(), "stdout", "-l", lang, "--psm", "6"};
    // No option is needed for an empty whitelist, since each run starts a new process with no
    // setting left over.
    if (!whitelist.empty()) {
        argv.push_back("-c");
        argv.push_back("tessedit_char_whitelist=" + whitelist);
    }
    // The name of the output format comes last, after the options.
    argv.push_back("tsv");
    const ProgramOutput run = run_engine(argv, engine_timeout_ms.load());
    if (WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) return run.out;
    // A program ended by a signal has no exit status, so the two cases are worded apart.
    std::string why = WIFEXITED(run.status) ? "exit status " + std::to_string(WEXITSTATUS(run.status))
                                            : "signal " + std::to_string(WIFSIGNALED(run.status) ? WTERMSIG(run.status) : 0);
    const std::string detail = last_line(run.err);
    throw VisionError("Tesseract OCR failed (" + why + ")" + (detail.empty() ? "" : ": " + detail));
}

// ---- word table -------------------------------------------------------------------------------

std::vector<std::string_view> split_tabs(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (;;) {
        const auto tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
        if (tab == std::string_view::npos) break;
        start = tab + 1;
    }
    return fields;
}

// Accepts a field only if all of it is one integer that fits an int. "12x" stops at the x and is
// rejected, as are an empty field and an overflowing number; line serves only for the message.
int tsv_int(std::string_view field, std::string_view line) {
    field = py_strip(field);
    int v = 0;
    const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), v);
    if (ec != std::errc() || end != field.data() + field.size())
        throw VisionError("unreadable OCR result row: \"" + std::string(line) + "\"");
    return v;
}

}  // namespace

// Turns the table into words, their joined text and a mean confidence. Two words "Hello" at 90 and
// "world" at 80 give "Hello world" at 85. A malformed row that has text throws rather than being
// dropped.
OcrReading parse_tesseract_tsv(std::string_view tsv, double min_confidence) {
    // Column order of Tesseract's table; a header row, when present, names them instead.
    std::size_t col_left = 6, col_top = 7, col_width = 8, col_height = 9, col_conf = 10, col_text = 11;
    OcrReading reading;
    double confidence_sum = 0.0;
    bool first = true;
    std::size_t pos = 0;
    // The position size + 1 marks the end, so a last line without a newline is still handled.
    // After a final newline one empty line remains, which is skipped.
    while (pos <= tsv.size()) {
        const auto nl = tsv.find('\n', pos);
        std::string_view line = tsv.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        pos = nl == std::string_view::npos ? tsv.size() + 1 : nl + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) continue;
        const auto fields = split_tabs(line);
        if (first) {
            first = false;
            const auto names = [&](std::string_view name) {
                return std::any_of(fields.begin(), fields.end(), [&](std::string_view f) { return py_strip(f) == name; });
            };
            // Only the first non-empty line can be a header, and it must name both columns;
            // otherwise it is parsed as data. Columns the header does not name keep their default
            // positions.
            if (names("text") && names("conf")) {
                for (std::size_t i = 0; i < fields.size(); ++i) {
                    const std::string_view name = py_strip(fields[i]);
                    if (name == "left") col_left = i;
                    else if (name == "top") col_top = i;
                    else if (name == "width") col_width = i;
                    else if (name == "height") col_height = i;
                    else if (name == "conf") col_conf = i;
                    else if (name == "text") col_text = i;
                }
                continue;
            }
        }
        // Rows without text, such as those describing a page, block or line, are skipped before
        // any other field is checked. A row too short to have the text column counts as having
        // none.
        const std::string_view text = col_text < fields.size() ? py_strip(fields[col_text]) : std::string_view();
        if (text.empty()) continue;
        // Checking the largest index once covers each of the five lookups that follow.
        const std::size_t needed = std::max({col_left, col_top, col_width, col_height, col_conf});
        if (needed >= fields.size()) throw VisionError("unreadable OCR result row: \"" + std::string(line) + "\"");
        const auto conf = py_float_from_text(fields[col_conf]);
        if (!conf) throw VisionError("unreadable OCR result row: \"" + std::string(line) + "\"");
        // A word exactly at the limit is kept. Rejected words affect neither the text nor the
        // mean, and their box fields are not parsed.
        if (*conf < min_confidence) continue;
        reading.words.push_back({std::string(text), *conf,
                                 Box{tsv_int(fields[col_left], line), tsv_int(fields[col_top], line),
                                     tsv_int(fields[col_width], line), tsv_int(fields[col_height], line)}});
        confidence_sum += *conf;
        if (!reading.text.empty()) reading.text += ' ';
        reading.text += text;
    }
    // A plain mean over the kept words, whatever their length; with none it is 0, which avoids
    // dividing by zero.
    reading.confidence = reading.words.empty() ? 0.0 : confidence_sum / static_cast<double>(reading.words.size());
    return reading;
}

// Binarises a colour frame, reads it with the linked engine or the external program, and parses
// the resulting table.
OcrReading read_text(const cv::Mat& frame_bgr, std::string_view lang, std::string_view whitelist,
                     double min_confidence, std::string_view tesseract_cmd) {
    require_component(VisionComponent::OpenCV);
    require_component(VisionComponent::Tesseract);
    std::string program;
    {
        std::lock_guard lock(engine_mutex);
        // A given program is remembered for the whole process: later calls with an empty
        // tesseract_cmd keep using it. It is stored before the image is checked, so it stays even
        // if this call fails.
        if (!tesseract_cmd.empty()) engine_location = std::string(tesseract_cmd);
        // Copied under the lock so that the choice below cannot change halfway through the call.
        program = engine_location;
    }
    if (frame_bgr.empty()) throw VisionError("read_text: the image is empty");
    cv::Mat bw;
    try {
        cv::Mat grey;
        cv::cvtColor(frame_bgr, grey, cv::COLOR_BGR2GRAY);
        // Otsu's method picks the threshold from the histogram, so the 0 passed here is ignored.
        // The result holds only 0 and 255.
        cv::threshold(grey, bw, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    } catch (const cv::Exception& e) {
        throw VisionError("read_text: " + e.err);
    }
    const std::string language(lang), allowed(whitelist);
    std::string tsv;
    if (program.empty()) {
        // Held through the whole recognition, so linked reads run one after another. The program
        // route takes no lock, and its calls can run side by side, each with its own temporary
        // file.
        std::lock_guard lock(engine_mutex);
        tsv = tsv_from_linked_engine(bw, language, allowed);
    } else {
        tsv = tsv_from_program(program, bw, language, allowed);
    }
    return parse_tesseract_tsv(tsv, min_confidence);
}

std::string tesseract_engine_location() {
    std::lock_guard lock(engine_mutex);
    return engine_location;
}

// An empty location makes read_text use the linked engine again.
void reset_tesseract_engine_location_for_testing() {
    std::lock_guard lock(engine_mutex);
    engine_location.clear();
}

void set_tesseract_timeout_for_testing(int milliseconds) { engine_timeout_ms.store(milliseconds); }

// ---- codes ------------------------------------------------------------------------------------

std::string code_type_name(int zbar_symbol_type) {
    switch (zbar_symbol_type) {
        case ZBAR_NONE: return "NONE";
        case ZBAR_PARTIAL: return "PARTIAL";
        case ZBAR_EAN2: return "EAN2";
        case ZBAR_EAN5: return "EAN5";
        case ZBAR_EAN8: return "EAN8";
        case ZBAR_UPCE: return "UPCE";
        case ZBAR_ISBN10: return "ISBN10";
        case ZBAR_UPCA: return "UPCA";
        case ZBAR_EAN13: return "EAN13";
        case ZBAR_ISBN13: return "ISBN13";
        case ZBAR_COMPOSITE: return "COMPOSITE";
        case ZBAR_I25: return "I25";
        case ZBAR_DATABAR: return "DATABAR";
        case ZBAR_DATABAR_EXP: return "DATABAR_EXP";
        case ZBAR_CODABAR: return "CODABAR";
        case ZBAR_CODE39: return "CODE39";
        case ZBAR_PDF417: return "PDF417";
        case ZBAR_QRCODE: return "QRCODE";
        case ZBAR_SQCODE: return "SQCODE";
        case ZBAR_CODE93: return "CODE93";
        case ZBAR_CODE128: return "CODE128";
        // Also covers values added by a ZBar release that this list does not know.
        default: return "UNKNOWN";
    }
}

std::string code_payload_text(std::string_view bytes) { return utf8_decode_replacing(bytes); }

// Finds the codes in a colour frame. A frame without codes gives an empty vector; only an empty
// image or a failure throws.
std::vector<CodeReading> read_codes(const cv::Mat& frame_bgr) {
    require_component(VisionComponent::OpenCV);
    require_component(VisionComponent::ZBar);
    if (frame_bgr.empty()) throw VisionError("read_codes: the image is empty");
    cv::Mat grey;
    try {
        cv::cvtColor(frame_bgr, grey, cv::COLOR_BGR2GRAY);
    } catch (const cv::Exception& e) {
        throw VisionError("read_codes: " + e.err);
    }
    // ZBar takes a width and height but no row step, so padding between rows would shift each
    // following row.
    if (!grey.isContinuous()) grey = grey.clone();

    std::unique_ptr<zbar_image_scanner_t, void (*)(zbar_image_scanner_t*)> scanner(zbar_image_scanner_create(),
                                                                                   zbar_image_scanner_destroy);
    // Declared after grey and scanner and therefore destroyed before them, so the pixels outlive
    // the image that points to them.
    std::unique_ptr<zbar_image_t, void (*)(zbar_image_t*)> image(zbar_image_create(), zbar_image_destroy);
    if (!scanner || !image) throw VisionError("read_codes: the barcode reader cannot be created");
    // Y800 is plain 8-bit luminance, one byte per pixel, which is what the grey matrix holds.
    zbar_image_set_format(image.get(), zbar_fourcc('Y', '8', '0', '0'));
    zbar_image_set_size(image.get(), static_cast<unsigned>(grey.cols), static_cast<unsigned>(grey.rows));
    // The pixel count equals the byte count here. The null cleanup handler leaves ownership of the
    // pixels with grey.
    zbar_image_set_data(image.get(), grey.data, grey.total(), nullptr);
    if (zbar_scan_image(scanner.get(), image.get()) < 0) throw VisionError("read_codes: the barcode reader failed");

    std::vector<CodeReading> codes;
    // The symbols belong to the image, so their type, data and position are copied out before it
    // is destroyed.
    for (const zbar_symbol_t* s = zbar_image_first_symbol(image.get()); s; s = zbar_symbol_next(s)) {
        CodeReading code;
        // The mask keeps the base symbol type and drops any add-on flags, which would match no
        // case.
        code.type = code_type_name(static_cast<int>(zbar_symbol_get_type(s)) & ZBAR_SYMBOL);
        // The explicit length preserves payloads that contain zero bytes.
        code.data = code_payload_text(std::string_view(zbar_symbol_get_data(s), zbar_symbol_get_data_length(s)));
        const unsigned points = zbar_symbol_get_loc_size(s);
        // Without location points the box keeps its default.
        if (points > 0) {
            int x0 = zbar_symbol_get_loc_x(s, 0), y0 = zbar_symbol_get_loc_y(s, 0), x1 = x0, y1 = y0;
            for (unsigned i = 1; i < points; ++i) {
                const int x = zbar_symbol_get_loc_x(s, i), y = zbar_symbol_get_loc_y(s, i);
                x0 = std::min(x0, x);
                y0 = std::min(y0, y);
                x1 = std::max(x1, x);
                y1 = std::max(y1, y);
            }
            // The smallest upright rectangle around the points: x values from 10 to 50 give a left
            // edge of 10 and a width of 40.
            code.box = {x0, y0, x1 - x0, y1 - y0};
        }
        codes.push_back(std::move(code));
    }
    return codes;
}

// Reports failure by an empty matrix, not an exception, apart from the component check. The size
// limit exists because the matrix width is an int.
cv::Mat decode_image_bytes(std::string_view bytes) {
    require_component(VisionComponent::OpenCV);
    if (bytes.empty() || bytes.size() > static_cast<std::size_t>(INT_MAX)) return {};
    try {
        // A one-row header over the caller's bytes, without a copy; imdecode only reads them, so
        // casting away const does no harm.
        const cv::Mat raw(1, static_cast<int>(bytes.size()), CV_8U, const_cast<char*>(bytes.data()));
        return cv::imdecode(raw, cv::IMREAD_COLOR);
    } catch (const cv::Exception&) {
        return {};
    }
}

}  // namespace velquor::vision
