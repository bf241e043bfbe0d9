#pragma once
// Start values of tags on Run entry, the Internal tags with their retention, and the soft PLC's
// retention: what is loaded at Run entry or connect and saved to the project's side databases.
// A write to a retentive Internal tag is saved after a short delay, in Edit mode too (the label
// bridge writes tags there), and at once when Run mode is left, the project goes or the window
// closes. GUI thread only: the flush timer fires there, and the databases are opened only from it.
#include <set>
#include <string>
#include <vector>

#include <QObject>

#include "core/json.h"

class QTimer;

namespace velquor {

class CanvasScreens;
class MainConnection;
class ProjectDataServices;
class TagIO;
struct ProjectState;

class RetainedValues : public QObject {
public:
    // `timer_owner`: the window, the parent of the flush timer as of the window's other timers.
    RetainedValues(QObject& timer_owner, ProjectState& project, TagIO& tag_io, MainConnection& conn, ProjectDataServices& data,
                   CanvasScreens& screens);

    // Connects the flush timer and the tag router's note of Internal writes (once).
    void init();

    // The per-project databases beside the project file (empty for an untitled project).
    std::string soft_plc_db_path() const;
    std::string internal_db_path() const;

    // The value an Internal tag of that type starts at when nothing else gives one.
    Json internal_tag_default(const std::string& data_type) const;
    // Run entry: the configured start values of tags that have no value yet.
    void seed_tag_initial_values();
    // Run entry: each Internal tag's retained, start or default value.
    void load_internal_tags();
    // Once the logs are open: the data logs' triggers see the values load_internal_tags gave.
    void offer_internal_start_values_to_logs();
    void note_internal_write(const std::string& name);
    void flush_internal();
    // The soft PLC's values, then the Internal ones.
    void flush_all();
    // A soft PLC connect: its retentive tags get their saved values and are saved from now on.
    void enable_soft_plc();

    // Tags whose soft-PLC value came from the store; their start value is not written.
    std::set<std::string> soft_plc_retained_tags;
    // The names load_internal_tags gave a value, in tag-list order (an array's elements, then the array).
    std::vector<std::string> internal_started;
    // Retentive Internal tags written since the last flush, in first-write order.
    Json internal_dirty = Json::array();
    QTimer* const internal_flush_timer;

private:
    // The value saved for a retained key: a tag's cached value, an array element's from its list.
    Json _retained_value_of(const std::string& key) const;

    ProjectState& _project;
    TagIO& _tag_io;
    MainConnection& _conn;
    ProjectDataServices& _data;
    CanvasScreens& _screens;
};

}  // namespace velquor
