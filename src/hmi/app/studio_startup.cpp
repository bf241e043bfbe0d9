#include "hmi/app/studio_startup.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <QAction>
#include <QFont>
#include <QIcon>
#include <QMessageBox>
#include <QPalette>
#include <QStyleFactory>
#include <QTimer>

#include "core/app_paths.h"
#include "core/error_log.h"
#include "core/fatal_signal.h"
#include "core/text_budget.h"
#include "hmi/app/termination_signals.h"
#include "core/version.h"
#include "hmi/app/crash_report.h"
#include "deploy/file_association.h"
#include "hmi/ai_builder/workspace_attachments_picture.h"
#include "hmi/app/after_first_paint.h"
#include "hmi/app/hang_watchdog.h"
#include "builder/brief/core_widgets.h"
#include "hmi/brief_import/widget_defaults.h"
#include "session/project/comms_dialog_readers.h"
#include "hmi/ladder/ladder_element_dialogs.h"
#include "logic/exchange/tags_excel.h"
#include "logic/st/st_runtime.h"
#include "hmi/logic_ui/logic_ai_panel.h"
#include "hmi/main_window/main_window.h"
#include "hmi/qt_text.h"
#include "hmi/run_mode/run_mode_switch.h"
#include "hmi/run_mode/touch_entry_dialogs.h"
#include "session/sql/sql_client.h"
#include "hmi/tags/udt_editor_service.h"

namespace velquor {

StudioApplication::StudioApplication(int& argc, char** argv) : QApplication(argc, argv) {
    // The ladder's labels and glyph letters ask for Consolas, which Linux systems lack.
    QFont::insertSubstitution(QStringLiteral("Consolas"), QStringLiteral("DejaVu Sans Mono"));
}

bool StudioApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        _excepthook(describe_exception(std::current_exception()));
        return false;
    }
}

CommandLine parse_command_line(const std::vector<std::string>& args, bool distributed_build) {
    CommandLine cl;
    for (const std::string& a : args) {
        if (a == "--run") cl.run_mode = !distributed_build;
        if (a == "--demo") cl.demo = true;
        if (!cl.project_path && a.rfind("--", 0) != 0) cl.project_path = a;
    }
    return cl;
}

void apply_studio_palette(QApplication& app) {
    QPalette palette = app.palette();
    const std::pair<QPalette::ColorRole, const char*> roles[] = {
        {QPalette::Window, "#f5f6fa"},      {QPalette::WindowText, "#1e2d4a"}, {QPalette::Base, "#ffffff"},
        {QPalette::AlternateBase, "#eef1f8"}, {QPalette::Text, "#1e2d4a"},   {QPalette::Button, "#e2e8f4"},
        {QPalette::ButtonText, "#1e2d4a"},  {QPalette::Highlight, "#2563ab"}, {QPalette::HighlightedText, "#ffffff"},
        {QPalette::Mid, "#c8d0e0"},         {QPalette::Dark, "#b0bcd4"},
    };
    for (const auto& [role, colour] : roles) palette.setColor(role, QColor(colour));  // all colour groups
    // A disabled entry must look disabled: its texts are dimmed, halfway to the window colour.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, QColor(C_DISABLED_FG));
    // Tooltips in the studio's colours, whatever the platform's default.
    palette.setColor(QPalette::ToolTipBase, QColor("#ffffff"));
    palette.setColor(QPalette::ToolTipText, QColor("#1e2d4a"));
    app.setPalette(palette);
}

bool open_command_line_project(MainWindow& window, const std::string& path, bool run_mode, bool unattended) {
    try {
        window._files.load_project(path);
        window.set_current_file(path);
        window.set_title_for(path);
        if (!run_mode) add_recent_project(path);
        if (window._files.format_compat_warning && !window._files.format_compat_warning->empty()) {
            // Logged as well: the log of a panel keeps what its screen showed.
            root_logger().warning("Project Format Warning: {}", *window._files.format_compat_warning);
            if (!unattended)
                QMessageBox::warning(&window, "Project Format Warning", to_qstring(*window._files.format_compat_warning));
        }
        // Logged when the project was read; an unattended runtime waits on no box.
        if (!unattended) window._files.show_setting_warnings();
        return true;
    } catch (const std::exception& e) {
        root_logger().error("Failed to load project {}: {}", path, e.what());
        if (unattended) std::fprintf(stderr, "Failed to load project %s: %s\n", path.c_str(), e.what());
        else QMessageBox::critical(&window, "Error", "Failed to load project:\n" + to_qstring(e.what()));
        return false;
    }
}

void install_tag_file_readers() {
    MainTagFileReaders readers = main_tag_file_readers();
    readers.tags_workbook = logic::import_tags_and_udts_from_excel;
    readers.l5x = read_l5x_rows;
    set_main_tag_file_readers(std::move(readers));
}

namespace {

// Empty where the per-user data folder is there (made now if need be) and writable; else why not.
std::string data_folder_unusable() {
    std::filesystem::path dir;
    try {
        dir = app_data_dir(false);
    } catch (const std::exception& e) {
        return std::string("the data folder cannot be found (") + e.what() + ")";
    }
    if (is_writable_dir(dir)) return {};
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    const std::string reason = ec ? ec.message() : std::string("no file can be made in it");
    const char* local = std::getenv("LOCALAPPDATA");
    const std::string from = local && *local ? "LOCALAPPDATA" : "HOME";
    return "the data folder " + dir.string() + " cannot be written (" + reason + "): point " + from +
           " at a folder this user can write";
}

// The studio and the unattended runtime share the whole start-up; the runtime always opens its
// project straight into Run mode, also in a distributed build.
int run_main_window(int argc, char** argv, const std::vector<std::string>& args, bool runtime) {
    // Before any thread: what long texts take is given back once they go.
    hand_large_blocks_back_when_freed();
    // Retained values, settings and the kept machine code live in the data folder: without it a
    // run would lose them unseen, so the program does not start, and says where and why.
    if (const std::string why = data_folder_unusable(); !why.empty()) {
        std::fprintf(stderr, "Cannot start: %s\n", why.c_str());
        return 1;
    }
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    StudioApplication app(argc, argv);
    QCoreApplication::setOrganizationName("Dravo");
    QCoreApplication::setApplicationName("Dravo");
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    const std::string icon_path = app_icon_path();
    QApplication::setWindowIcon(QIcon(to_qstring(icon_path)));

    // The folder that holds the executable (not argv[0], which a start through PATH leaves bare).
    const std::filesystem::path app_dir = program_dir();
    std::string log_elsewhere;
    const std::filesystem::path log_dir = resolve_log_dir(app_dir, &log_elsewhere);
    const std::string version_label =
        runtime ? std::string("RUNTIME_VERSION ") + RUNTIME_VERSION : std::string("DEVTOOL_VERSION ") + DEVTOOL_VERSION;
    // Read before this start's banner marks the end of the previous run.
    const std::optional<std::string> previous_crash = previous_fatal_signal_report(log_dir / log_file_name(LogFile::ErrorLog));
    try {
        setup_logging(log_dir, version_label);
    } catch (const LogFileError& e) {
        // No log anywhere (what holds the data folder's error.log is refused): as without a data
        // folder, the program does not start unseen, and says where and why in one line.
        std::fprintf(stderr, "Cannot start: %s\n", e.reason().c_str());
        return 1;
    }
    install_fatal_signal_log(log_dir / log_file_name(LogFile::ErrorLog));
    if (previous_crash) get_logger("crash").critical("The previous run ended on a fatal signal: {}", *previous_crash);
    if (!log_elsewhere.empty()) {
        // Said on both: whoever looks beside the program finds the log's place on the terminal.
        root_logger().warning("Logging to {}: {}", log_dir.string(), log_elsewhere);
        std::fprintf(stderr, "Logging to %s: %s\n", log_dir.string().c_str(), log_elsewhere.c_str());
    }
    start_hang_watchdog(app, (log_dir / log_file_name(LogFile::FreezeDump)).string(), version_label);
    register_hmi_file_type(icon_path);
    apply_studio_palette(app);
    // Constant initial values are checked as routines parse, so editors report them with a line.
    logic::install_initializer_check();
    // The tag editors offer UDT types, create and sync instances and rename them.
    install_udt_editor_service();
    // Operators of touch panels enter numbers, texts and dates on the touch dialogs.
    install_touch_entry_dialogs();
    install_tag_file_readers();
    // A double-click or a palette drop on a rung opens the element's own dialog.
    ladder::install_element_editors();
    // The routine editor's AI Assist reaches the AI service through the studio's client.
    install_ai_service();
    // The ST SQL blocks and the SQL cell jobs reach SQL Server through the studio's client.
    logic::set_sql_client(sql::client_ptr());
    // The AI builder views the brief's attached pictures through Qt's image codecs.
    ai_builder::install_attachment_picture_reader();

    MainWindow window;
    // A service manager's stop (SIGTERM), Ctrl+C or the session's end (SIGHUP), whatever box is
    // open: unsaved work goes to its recovery file and the discovery file with the bridge's token
    // goes, then the window closes as on any other end, asking nothing.
    install_orderly_termination(&window, [&window] {
        window.end_on_signal();
        window._labels.withdraw_bridge();
        end_event_loops();
    });
    if (VELQUOR_DISTRIBUTED_BUILD) {
        window._shell.act_edit->setVisible(false);
        window._shell.act_edit->setEnabled(false);
        window._shell.act_run_sep->setVisible(false);
    }
    CommandLine cl = parse_command_line(args, VELQUOR_DISTRIBUTED_BUILD);
    // The runtime is one while its project opens too: nobody is there to answer a question.
    if (runtime) window._runtime_mode = true;
    if (runtime) cl.run_mode = true;
    if (cl.project_path && !cl.project_path->empty()) {
        // Nobody waits at an unattended panel to close a box: a project the runtime cannot load
        // ends it with a failure status, which a service manager sees.
        if (!open_command_line_project(window, *cl.project_path, cl.run_mode, runtime) && runtime) return EXIT_FAILURE;
    }
    // A login box nobody can see would hold the panel at its door for ever, silently: with no screen
    // (offscreen, minimal) a project that requires a login ends the runtime, saying why.
    if (runtime && login_required(window._project.security) &&
        (QGuiApplication::platformName() == QLatin1String("offscreen") ||
         QGuiApplication::platformName() == QLatin1String("minimal"))) {
        const std::string line =
            "The project requires a login, and this runtime has no screen to show it on (Qt platform \"" +
            to_std(QGuiApplication::platformName()) +
            "\"): the runtime ends. Start it on a display, or switch the project's login off.";
        std::fprintf(stderr, "%s\n", line.c_str());
        std::fflush(stderr);
        root_logger().error("{}", line);
        return EXIT_FAILURE;
    }
    window.showMaximized();
    // Work that an earlier studio kept when it was ended from outside.
    if (!runtime && !termination_requested()) window._files.offer_recovery_at_start(cl.project_path);
    // Widgets are made on the GUI thread only: the brief builds and the AI builder's worker copy
    // their default records from this table instead. Making one of each family takes a while and
    // the first window shows none of it, so the table fills once that window is on the screen
    // (whoever builds from a brief before then fills it first).
    run_after_first_paint(&window, [] { brief::load_widget_defaults(); });
    // The demo opens as Help > Open Demo Project opens it: a copy in the user's projects folder,
    // so that closing the window never saves into the shipped one.
    if (!runtime && cl.demo && !cl.project_path)
        QTimer::singleShot(0, &window, [&window] { window._commands.on_open_demo_project(); });
    if (cl.run_mode) {
        window._runtime_mode = true;
        const std::string project = cl.project_path.value_or("");
        QTimer::singleShot(0, &window, [&window, project] {
            window._shell.act_edit->setChecked(true);
            // A runtime's Run entry leaves the connections to its start-up, once the project is in.
            if (window._shell.act_edit->isChecked()) window._conn.auto_connect_on_startup();
            // The panel's runtime.log shows that the runtime came up.
            if (window.run_mode_active()) root_logger().info("Runtime in Run mode: {}", project);
        });
    }
    // A signal that came while a start-up box was open has ended its loop: the process ends here.
    if (termination_requested()) return EXIT_SUCCESS;
    const int status = app.exec();
    // A box that would not close let the loops end with the window still open: it closes now,
    // in order and asking nothing.
    if (termination_requested() && !window.closed_down()) window.close();
    return status;
}

}  // namespace

int run_studio(int argc, char** argv) {
    // Taken before the application exists: it removes the options Qt knows ("-reverse", "-style"),
    // and a single-dash argument is a project path here.
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return run_main_window(argc, argv, args, false);
}

int run_runtime(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    const CommandLine cl = parse_command_line(args, true);
    if (!cl.project_path || cl.project_path->empty()) {
        std::fprintf(stderr, "usage: run_runtime <project.hmi>\n");
        return 2;
    }
    return run_main_window(argc, argv, args, true);
}

int end_of_process(int status) {
    if (logic::native_compiles_left_behind(std::chrono::milliseconds(10))) {
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}

}  // namespace velquor
