#pragma once
// Fixtures of the alarm banner tests: a top-level window that keeps an alarm log store, as the
// main window does, and helpers that build log entries and answer the banner's boxes.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QMessageBox>
#include <QString>
#include <QWidget>

#include "core/json.h"
#include "session/data/alarm_log_store.h"
#include "hmi/widgets/alarm_banner.h"

namespace velquor::test {

class StoreWindow : public QWidget, public AlarmLogStoreHost {
public:
    AlarmLogStore store;
    AlarmLogStore& alarm_log_store() override { return store; }
};

inline AlarmLogEntryPtr log_entry(const std::string& message, bool active = true, const std::string& priority = "Med",
                                  const std::string& at = "2026-01-02 03:04:05") {
    auto e = std::make_shared<AlarmLogEntry>();
    e->message = message;
    e->occurred_at = at;
    e->active = active;
    e->priority = priority;
    return e;
}

// A log of n entries "E0" (oldest) .. "E<n-1>".
inline void fill_log(AlarmLog& log, int n) {
    for (int i = 0; i < n; ++i) log.append(log_entry("E" + std::to_string(i)));
}

struct BannerMessage {
    QMessageBox::Icon icon;
    QString title, text;
};

// Answers the banner's boxes and save dialog without a user.
struct BannerPrompts {
    std::vector<BannerMessage> messages;
    std::vector<QString> questions;
    std::vector<QString> save_requests;
    QString save_answer;
    bool yes = true;
    std::function<void()> during_question;

    void install(AlarmBannerWidget& banner) {
        banner.prompts.message = [this](QWidget*, QMessageBox::Icon icon, const QString& title, const QString& text) {
            messages.push_back({icon, title, text});
        };
        banner.prompts.ask_yes_no = [this](QWidget*, QMessageBox::Icon, const QString& title, const QString& text,
                                           const QString&, const QString&) {
            questions.push_back(title + "|" + text);
            if (during_question) during_question();
            return yes;
        };
        banner.prompts.save_file = [this](QWidget*, const QString& caption, const QString& name, const QString& filter,
                                          QFileDialog::Options) {
            save_requests.push_back(caption + "|" + name + "|" + filter);
            return save_answer;
        };
    }
};

}  // namespace velquor::test
