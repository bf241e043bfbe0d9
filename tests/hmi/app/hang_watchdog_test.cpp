#include "hmi/app/hang_watchdog.h"
#include "core/thread_stacks.h"
#include "hmi/app/termination_signals.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <csignal>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <sstream>

namespace {

using velquor::HangWatcher;
using velquor::HangWatchdogTimings;

// Short timings: a block of more than 0.4 s is a hang.
constexpr HangWatchdogTimings FAST{40, 0.4, 0.08};

QApplication& app() { return *static_cast<QApplication*>(QCoreApplication::instance()); }

__attribute__((noinline)) void block_gui_thread(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    asm volatile("" ::: "memory");
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct HangEntry {
    QString time;
    double silence = 0;
    QString silence_text;
    qsizetype offset = 0;
};

std::vector<HangEntry> hang_entries(const std::string& text) {
    static const QRegularExpression header(
        QStringLiteral("\\n=== Hang detected (\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}) -- main thread "
                       "unresponsive for (\\d+\\.\\d)s ===\\n"));
    std::vector<HangEntry> out;
    const QString s = QString::fromStdString(text);
    for (auto it = header.globalMatch(s); it.hasNext();) {
        const auto m = it.next();
        out.push_back({m.captured(1), m.captured(2).toDouble(), m.captured(2), m.capturedStart()});
    }
    return out;
}

// Threads of this process, from the system's own list.
std::size_t thread_count() {
    std::size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
        (void)e;
        ++n;
    }
    return n;
}

// After a join the system may list the ended thread for a moment longer.
bool thread_count_settles_at(std::size_t n) {
    QElapsedTimer clock;
    clock.start();
    while (thread_count() != n) {
        if (clock.elapsed() > 2000) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

std::size_t count_of(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
    return n;
}

class HangWatchdog : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(_dir.isValid());
        _path = QDir(_dir.path()).filePath("freeze_dump.log").toStdString();
    }
    void TearDown() override {
        for (HangWatcher* w : watchers(_path)) delete w;
        for (QTimer* t : _timers) delete t;
    }

    QTimer* start(const HangWatchdogTimings& t = FAST, const std::string& path = {}) {
        QTimer* timer = velquor::start_hang_watchdog(app(), path.empty() ? _path : path, "DEVTOOL_VERSION 1.20.517", t);
        _timers.push_back(timer);
        return timer;
    }

    static std::vector<HangWatcher*> watchers(const std::string& path) {
        std::vector<HangWatcher*> out;
        for (HangWatcher* w : app().findChildren<HangWatcher*>(Qt::FindDirectChildrenOnly)) {
            if (w->log_path() == path) out.push_back(w);
        }
        return out;
    }
    // Stops the watcher once every hang entry has its stacks (a stop during a dump cuts it) and
    // returns the dump file.
    std::string stop_and_read(const std::string& path = {}) {
        const std::string p = path.empty() ? _path : path;
        EXPECT_TRUE(QTest::qWaitFor([&] { return dumps_complete(read_file(p)); }, 30000)) << read_file(p);
        for (HangWatcher* w : watchers(p)) delete w;
        return read_file(p);
    }
    // Each hang entry's header is written first, its stacks (the watcher's own block among them,
    // marked the current thread) once they are all named.
    static bool dumps_complete(const std::string& text) {
        return count_of(text, "\n=== Hang detected ") == count_of(text, " (current thread):\n");
    }

    QTemporaryDir _dir;
    std::string _path;
    std::vector<QTimer*> _timers;
};

TEST_F(HangWatchdog, StartEntryNamesTimeAndVersionEveryStart) {
    start();
    const QString first = QString::fromStdString(stop_and_read());
    static const QRegularExpression entry(QStringLiteral(
        "\\A\\n--- Hang watchdog started (\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}) \\(DEVTOOL_VERSION 1\\.20\\.517\\) ---\\n\\z"));
    const auto m = entry.match(first);
    ASSERT_TRUE(m.hasMatch()) << first.toStdString();
    const QDateTime stamp = QDateTime::fromString(m.captured(1), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    ASSERT_TRUE(stamp.isValid());
    EXPECT_LE(std::abs(stamp.secsTo(QDateTime::currentDateTime())), 60);

    // A second start appends exactly one more entry; nothing is truncated.
    start();
    const std::string both = stop_and_read();
    EXPECT_EQ(both.rfind(first.toStdString(), 0), 0u);
    EXPECT_EQ(count_of(both, "\n--- Hang watchdog started "), 2u) << both;
    EXPECT_EQ(count_of(both, "(DEVTOOL_VERSION 1.20.517) ---\n"), 2u) << both;
}

TEST_F(HangWatchdog, LongBlockBeforeTheEventLoopRunsIsOneHangWithTheStacks) {
    start();
    // Start-up work on the GUI thread before any event has been processed.
    block_gui_thread(800);
    QTest::qWait(300);
    const std::string text = stop_and_read();

    const auto entries = hang_entries(text);
    ASSERT_EQ(entries.size(), 1u) << text;
    // More than the threshold, shown with one decimal (so 0.4 may appear), and no more than the block.
    EXPECT_GE(entries[0].silence, 0.4);
    EXPECT_LE(entries[0].silence, 0.85);
    EXPECT_GT(entries[0].offset, static_cast<qsizetype>(text.find("--- Hang watchdog started ")));

    // The stacks follow the header: the watcher is the current thread, and the stuck GUI thread
    // (the main thread) shows where it is stuck.
    const std::string dump = text.substr(text.find("=== Hang detected "));
    EXPECT_EQ(count_of(dump, "(current thread)"), 1u) << dump;
    const auto main_at = dump.find(" (main thread):\n");
    ASSERT_NE(main_at, std::string::npos) << dump;
    const std::string main_block = dump.substr(main_at, dump.find("\nThread ", main_at) - main_at);
    EXPECT_NE(main_block.find("block_gui_thread(int) at "), std::string::npos) << main_block;
    EXPECT_NE(main_block.find("hang_watchdog_test.cpp:"), std::string::npos) << main_block;
}

TEST_F(HangWatchdog, BlocksUpToTheThresholdAreNoHang) {
    start();
    QTest::qWait(100);
    for (int i = 0; i < 3; ++i) {
        block_gui_thread(150);
        QTest::qWait(100);
    }
    const std::string text = stop_and_read();
    EXPECT_TRUE(hang_entries(text).empty()) << text;
    EXPECT_EQ(count_of(text, "Hang detected"), 0u) << text;
}

TEST_F(HangWatchdog, EachHangEpisodeIsRecordedOnce) {
    start();
    QTest::qWait(50);
    block_gui_thread(650);  // several checks see the silence: one entry
    // The entry's stacks are written first (slow on a busy machine); then the heartbeat resumes
    // and a check sees it: armed again.
    QElapsedTimer written;
    written.start();
    while ((hang_entries(read_file(_path)).size() < 1 || !dumps_complete(read_file(_path))) && written.elapsed() < 30000)
        QTest::qWait(20);
    QTest::qWait(400);
    block_gui_thread(650);
    QTest::qWait(150);
    const std::string text = stop_and_read();
    const auto entries = hang_entries(text);
    ASSERT_EQ(entries.size(), 2u) << text;
    // Recorded at the first check past the threshold; on a busy machine that check can come late.
    for (const auto& e : entries) {
        EXPECT_GE(e.silence, 0.4) << e.silence_text.toStdString();
        EXPECT_LE(e.silence, 1.0) << e.silence_text.toStdString();
    }
}

// While set, a process forked by the watcher's thread (the lookup that names a dump's frames)
// first sleeps 20 s, as a lookup on a core other programs keep busy may take long.
std::atomic<bool> g_slow_lookups{false};

void slow_lookup_child() {
    char name[17] = {};
    if (!g_slow_lookups.load() || ::prctl(PR_GET_NAME, name) != 0 || std::string(name) != "hang-watch") return;
    timespec left{20, 0};
    while (::nanosleep(&left, &left) != 0) {
    }
}

// A process of this one named `name`, or 0.
pid_t child_named(const std::string& name) {
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        if (e.path().filename().string().find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = read_file(e.path().string() + "/stat");
        const auto close = stat.rfind(") ");
        const auto open = stat.find(" (");
        if (close == std::string::npos || open == std::string::npos || stat.substr(open + 2, close - open - 2) != name) continue;
        char state = 0;
        pid_t parent = 0;
        std::istringstream rest(stat.substr(close + 2));
        if (rest >> state >> parent && parent == ::getpid()) return static_cast<pid_t>(std::stol(e.path().filename().string()));
    }
    return 0;
}

// The studio's ordinary end stops the watcher while it is dumping, with a frame lookup that
// would take 20 s: the stop cuts the lookup (its child ended), and the entry is whole, its
// frames named from the exported symbols and one line saying the dump was cut.
TEST_F(HangWatchdog, StoppingTheWatcherDuringADumpCutsItAndTheEntryStaysWhole) {
    static const bool armed = ::pthread_atfork(nullptr, nullptr, &slow_lookup_child) == 0;
    ASSERT_TRUE(armed);
    g_slow_lookups = true;
    struct Disarm {
        ~Disarm() { g_slow_lookups = false; }
    } disarm;
    start();
    // The GUI thread stays stuck until the dump's header is written and its lookup is at work.
    pid_t lookup = 0;
    QElapsedTimer stuck;
    stuck.start();
    while ((read_file(_path).find("\n=== Hang detected ") == std::string::npos || (lookup = child_named("hang-watch")) == 0) &&
           stuck.elapsed() < 20000)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_NE(lookup, 0) << read_file(_path);
    QElapsedTimer clock;
    clock.start();
    for (HangWatcher* w : watchers(_path)) delete w;
    EXPECT_LT(clock.elapsed(), 3000) << "the stop waited for the lookup";
    EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(lookup))) << "the lookup child outlived the dump";
    const std::string text = read_file(_path);
    ASSERT_EQ(hang_entries(text).size(), 1u) << text;
    const std::string dump = text.substr(text.find("=== Hang detected "));
    EXPECT_TRUE(dumps_complete(text)) << dump;
    const std::string cut = "\n\n(dump cut short: the program is ending; frames named from the exported symbols only)\n";
    ASSERT_GE(dump.size(), cut.size());
    EXPECT_EQ(dump.substr(dump.size() - cut.size()), cut) << dump;
    EXPECT_EQ(dump.find("hang_watchdog_test.cpp:"), std::string::npos) << dump;
    const auto main_at = dump.find(" (main thread):\n");
    ASSERT_NE(main_at, std::string::npos) << dump;
    EXPECT_NE(dump.find("  #0  0x", main_at), std::string::npos) << dump;
}

// A dump made on the GUI thread itself (the device watchdog's) when SIGTERM comes: nothing
// stops that thread, so the signal's handler cuts the lookup, and the thread is free for the
// orderly end at once. In a child process: the signal's handling is for the process's life.
TEST(StackDumpOnTheGuiThread, SigtermCutsItsLookup) {
    static const bool armed = ::pthread_atfork(nullptr, nullptr, &slow_lookup_child) == 0;
    ASSERT_TRUE(armed);
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(out[0]);
        QObject context;
        velquor::install_orderly_termination(&context, [] {});
        g_slow_lookups = true;
        pthread_setname_np(pthread_self(), "hang-watch");  // the slow lookup's mark
        std::thread signaller([] {
            while (child_named("hang-watch") == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ::kill(::getpid(), SIGTERM);
        });
        const auto from = std::chrono::steady_clock::now();
        std::string text = velquor::capture_all_thread_stacks();
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - from);
        signaller.join();
        text = std::to_string(ms.count()) + "\n" + text;
        [[maybe_unused]] const ssize_t n = ::write(out[1], text.data(), text.size());
        std::_Exit(0);
    }
    ::close(out[1]);
    std::string got;
    char buf[4096];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    const long took = std::strtol(got.c_str(), nullptr, 10);
    // The lookup takes 20 s; its cut and the dump's end take a few ms.
    EXPECT_LT(took, 3000) << got;
    const std::string cut = "\n\n(dump cut short: the program is ending; frames named from the exported symbols only)\n";
    ASSERT_GE(got.size(), cut.size()) << got;
    EXPECT_EQ(got.substr(got.size() - cut.size()), cut) << got;
}

TEST_F(HangWatchdog, UnwritableDumpFileIsIgnoredAndTheDroppedTimerTicks) {
    const std::string missing = QDir(_dir.path()).filePath("missing/freeze_dump.log").toStdString();
    const auto before = app().findChildren<QTimer*>(Qt::FindDirectChildrenOnly);
    // The caller drops the timer, as the studio's entry does.
    EXPECT_NO_THROW(velquor::start_hang_watchdog(app(), missing, "DEVTOOL_VERSION 1.20.517", FAST));
    QTimer* timer = nullptr;
    for (QTimer* t : app().findChildren<QTimer*>(Qt::FindDirectChildrenOnly)) {
        if (!before.contains(t)) timer = t;
    }
    ASSERT_NE(timer, nullptr);
    _timers.push_back(timer);
    EXPECT_TRUE(timer->isActive());
    EXPECT_FALSE(timer->isSingleShot());
    EXPECT_EQ(timer->interval(), 40);

    block_gui_thread(600);  // a hang whose entry cannot be written
    QSignalSpy ticks(timer, &QTimer::timeout);
    EXPECT_TRUE(QTest::qWaitFor([&] { return ticks.count() >= 2; }, 10000));

    const auto w = watchers(missing);
    ASSERT_EQ(w.size(), 1u);
    EXPECT_TRUE(w[0]->running());
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(missing).parent_path()));
    delete w[0];
}

TEST_F(HangWatchdog, DefaultTimingsAndPromptStop) {
    QTimer* timer = velquor::start_hang_watchdog(app(), _path, "DEVTOOL_VERSION 1.20.517");
    _timers.push_back(timer);
    EXPECT_EQ(timer->parent(), &app());
    EXPECT_EQ(timer->interval(), 1000);
    const auto w = watchers(_path);
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0]->timings().heartbeat_ms, 1000);
    EXPECT_EQ(w[0]->timings().threshold_s, 5.0);
    EXPECT_EQ(w[0]->timings().check_period_s, 2.0);
    ASSERT_TRUE(w[0]->running());

    // The watcher sleeps 2 s between checks; stopping wakes it at once.
    QElapsedTimer clock;
    clock.start();
    w[0]->stop();
    EXPECT_LT(clock.elapsed(), 1000);
    EXPECT_FALSE(w[0]->running());
}

TEST_F(HangWatchdog, ApplicationQuitJoinsTheWatcher) {
    const std::size_t threads_before = thread_count();
    start();
    const auto w = watchers(_path);
    ASSERT_EQ(w.size(), 1u);
    ASSERT_TRUE(w[0]->running());
    EXPECT_EQ(thread_count(), threads_before + 1);
    QTimer::singleShot(0, &app(), [] { QCoreApplication::exit(0); });
    EXPECT_EQ(app().exec(), 0);  // emits aboutToQuit on its way out
    EXPECT_FALSE(w[0]->running());
    EXPECT_TRUE(thread_count_settles_at(threads_before)) << thread_count();
    EXPECT_EQ(watchers(_path).size(), 1u);  // stopped, still owned by the application
}

TEST_F(HangWatchdog, DeletingTheOwnerJoinsTheWatcher) {
    const std::size_t threads_before = thread_count();
    start();
    auto w = watchers(_path);
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(thread_count(), threads_before + 1);
    QPointer<HangWatcher> guard(w[0]);
    delete w[0];
    EXPECT_TRUE(guard.isNull());
    EXPECT_TRUE(watchers(_path).empty());
    EXPECT_TRUE(thread_count_settles_at(threads_before)) << thread_count();
    // The heartbeat outlives it harmlessly.
    QSignalSpy ticks(_timers.back(), &QTimer::timeout);
    EXPECT_TRUE(ticks.wait(500));
}

TEST_F(HangWatchdog, NonsensicalTimingsAreRejected) {
    const std::vector<HangWatchdogTimings> bad = {
        {0, 0.4, 0.1}, {-5, 0.4, 0.1}, {40, -1.0, 0.1}, {40, std::nan(""), 0.1}, {40, 0.4, 0.0}, {40, 0.4, -2.0}};
    for (const auto& t : bad) {
        EXPECT_THROW(velquor::start_hang_watchdog(app(), _path, "x", t), std::invalid_argument)
            << t.heartbeat_ms << " " << t.threshold_s << " " << t.check_period_s;
    }
    EXPECT_TRUE(watchers(_path).empty());
    EXPECT_FALSE(std::filesystem::exists(_path));
}

}  // namespace

namespace {

// LOCALAPPDATA names the data folder for the length of a test.
struct DumpDataFolder {
    explicit DumpDataFolder(const std::string& dir) {
        if (const char* old = std::getenv("LOCALAPPDATA")) _old = old, _had = true;
        ::setenv("LOCALAPPDATA", dir.c_str(), 1);
    }
    ~DumpDataFolder() {
        if (_had) ::setenv("LOCALAPPDATA", _old.c_str(), 1);
        else ::unsetenv("LOCALAPPDATA");
    }
    std::string _old;
    bool _had = false;
};

}  // namespace

// A dump file of another user's beside the program (one of this user's that others can write,
// when this is not root) gets neither the start entry nor a hang's stacks: they go to the file
// of that name in the data folder.
TEST_F(HangWatchdog, APlantedDumpFileIsNotWrittenToAndTheEntriesGoToTheDataFolder) {
    const std::string data_root = QDir(_dir.path()).filePath("local").toStdString();
    DumpDataFolder env(data_root);
    {
        std::ofstream(_path) << "FORGED freeze dump\n";
    }
    ::chmod(_path.c_str(), 0666);
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(_path.c_str(), 65534, 65534), 0);
    }
    start();
    block_gui_thread(700);
    const std::string moved = data_root + "/Velquor/freeze_dump.log";
    EXPECT_TRUE(QTest::qWaitFor([&] { return read_file(moved).find("=== Hang detected") != std::string::npos; }, 10000));
    EXPECT_EQ(stop_and_read(), "FORGED freeze dump\n");
    const std::string text = read_file(moved);
    EXPECT_NE(text.find("--- Hang watchdog started "), std::string::npos) << text;
    EXPECT_EQ(hang_entries(text).size(), 1u) << text;
}
