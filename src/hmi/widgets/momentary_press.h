#pragma once
// A held momentary command: the tag a press wrote its ON value to, until the matching OFF write
// is made. Whatever ends the hold (the release, the widget hidden or disabled, Edit mode, the
// widget destroyed) takes the tag once, so the OFF write is made exactly once and to the tag the
// press wrote. Without it a hold-to-run output could stay ON after the operator's hand is gone:
// a hidden or disabled widget never receives the release.
#include <optional>
#include <string>
#include <utility>

class QEvent;
class QWidget;

namespace velquor {

class MomentaryPress {
public:
    void begin(std::string tag) { _tag = std::move(tag); }
    bool active() const { return _tag.has_value(); }
    // The tag the OFF write is owed to, and the hold ended; nullopt when none is owed.
    std::optional<std::string> take() {
        std::optional<std::string> tag = std::move(_tag);
        _tag.reset();
        return tag;
    }
    // Whether an event of `owner` ends a hold without a release: hidden, or disabled.
    static bool lost_with(const QEvent* event, const QWidget& owner);

private:
    std::optional<std::string> _tag;
};

}  // namespace velquor
