#pragma once
// The project's label printing: File > Label Print Setup… and Clear, the print watch the set-up
// starts, the label engine's reads of the studio's tags and the tag bridge a label program
// started from here reaches them through.
//
// Threads: the GUI thread owns it. The label engine's and the bridge's threads call only
// read_tag, list_tags, print_status and project_display_name; these read the window's
// PublishedState and the copies below under `_mutex`, and hand any change to the GUI thread
// through `Reports`, which the window turns into its queued signals.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QObject>
#include <QString>
#include <QStringList>

#include "core/json.h"
#include "comms/servers/label_tag_bridge.h"
#include "hmi/main_window/studio_shell.h"

namespace velquor {

class OpenProject;
class PublishedState;
class TagIO;
struct ProjectState;
namespace label {
class Watch;
}
struct LabelProviderTarget;

class LabelPrinting : public QObject {
public:
    // What the label engine's and the bridge's threads hand on; the window emits them as its
    // queued signals, the subscriptions and assignments back to on_tag_subscribe and
    // on_project_assigned on the GUI thread.
    struct Reports {
        std::function<void(const QString& tag_name, const Json& value)> tag_write_requested;
        std::function<void(const QStringList& names)> tag_subscribe_requested;
        std::function<void(const Json& payload)> project_assign_requested;
        // A bridge client's write: `answer` hears once what became of it (on the GUI thread).
        std::function<void(const QString& tag_name, const Json& value, WriteAnswerCallback answer)> bridge_write_requested;
    };

    // How long a bridge client's write waits for the studio's answer: less than the label
    // program's own wait for an answer, so that it hears "not confirmed" rather than nothing.
    static constexpr std::chrono::milliseconds BRIDGE_WRITE_WAIT{2000};

    // `published`: what the window publishes for other threads.
    LabelPrinting(OpenProject& open, StudioShell& shell, TagIO& tag_io, const PublishedState& published, Reports reports);
    ~LabelPrinting() override;

    // Connects the menu entries and installs the label engine's provider (once, from the
    // window's constructor); the bridge starts on the first turn of the event loop.
    void wire();
    // The window is going: no provider call or bridge request reaches it from now on.
    void end();

    std::shared_ptr<label::Watch> watch;
    void stop_watch();
    // Starts the watch anew from the set-up; `base_dir` resolves a relative label file, `silent`
    // shows no box, `project_file` names the watch (the open file when absent).
    void start_watch(const std::optional<std::filesystem::path>& base_dir = std::nullopt, bool silent = false,
                     const std::optional<std::string>& project_file = std::nullopt);
    void restart_watch();
    void on_print_setup();
    void on_print_clear();
    void on_project_assigned(const Json& payload);
    void on_tag_subscribe(const std::vector<std::string>& names);
    bool has_setup() const;
    // Copies what the label engine's and the bridge's threads read, under `_mutex`.
    void publish_identity();
    // Any thread.
    Json print_status() const;
    std::string project_display_name() const;
    // Any thread; label::NotFoundError for a name that is no studio tag.
    Json read_tag(const std::string& name) const;
    Json list_tags() const;
    // As list_tags, without the values.
    Json list_tag_types() const;

    // The tags the label program asked for, polled from then on.
    Json extra_tags = Json::array();

    // ---- The bridge (label_printing_bridge.cpp) ---------------------------------------------
    // Created by the first publication and kept running until the window closes.
    std::unique_ptr<LabelTagBridge> bridge;
    // Starts the bridge once and writes its discovery file; the two environment variables for a
    // label program started now, or an empty map when the bridge cannot run.
    std::map<std::string, std::string> ensure_bridge();
    // Deletes the discovery file while it still names this window's bridge.
    void remove_bridge_discovery();
    // At close: the discovery file removed, then the bridge stopped.
    void withdraw_bridge();

private:
    OpenProject& _open;
    ProjectState& _project;
    StudioShell& _shell;
    TagIO& _tag_io;
    const PublishedState& _published;
    const Reports _reports;
    mutable std::mutex _mutex;
    std::string _display_name = "Untitled";
    bool _assigned = false;
    bool _from_file = false;
    std::string _name_published;
    std::shared_ptr<label::Watch> _watch_published;
    std::set<std::string> _extra_published;
    // The bridge's writes waiting for their answers; `ended` by end(), which lets them go.
    struct WaitingWrites {
        std::mutex mutex;
        std::condition_variable answered;
        bool ended = false;
    };
    const std::shared_ptr<WaitingWrites> _waiting_writes = std::make_shared<WaitingWrites>();
    void _bridge_write(const std::string& name, const Json& value);
    // What the label engine's provider calls reach; cleared by end().
    std::shared_ptr<LabelProviderTarget> _provider_target;
};

}  // namespace velquor
