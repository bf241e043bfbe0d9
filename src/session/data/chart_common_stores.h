#pragma once
// The Run-mode chart stores without a widget: the bounded sample buffer, the trend and stored X-Y
// histories by widget id, the host that keeps them, and the counts the samplers size them with.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace velquor {

// A bounded buffer of samples, oldest first. Appending to a full buffer drops the oldest sample;
// resizing keeps the newest ones in their order. Storage grows with the appends up to the
// capacity, so a capacity read from a damaged record allocates nothing by itself.
template <class T> class SampleRing {
public:
    explicit SampleRing(std::size_t capacity = 0) : _cap(capacity) {}

    std::size_t capacity() const { return _cap; }
    std::size_t size() const { return _buf.size(); }
    bool empty() const { return _buf.empty(); }
    // Every append since construction, including those that dropped a sample; copies and resizes
    // keep it.
    std::uint64_t appended() const { return _appended; }

    // i = 0 is the oldest sample.
    const T& operator[](std::size_t i) const {
        const std::size_t k = _start + i;
        return _buf[k < _buf.size() ? k : k - _buf.size()];
    }
    const T& newest() const { return (*this)[size() - 1]; }

    void append(T value) {
        ++_appended;
        if (_cap == 0) return;
        if (_buf.size() < _cap) {
            _buf.push_back(std::move(value));
            return;
        }
        _buf[_start] = std::move(value);
        if (++_start == _buf.size()) _start = 0;
    }

    void clear() {
        _buf.clear();
        _start = 0;
    }

    // A new capacity keeping the newest min(size, capacity) samples in their order.
    void resize(std::size_t capacity) {
        if (capacity == _cap) return;
        const std::size_t keep = std::min(_buf.size(), capacity);
        if (_start == 0 && keep == _buf.size()) {
            _cap = capacity;
            return;
        }
        std::vector<T> kept;
        kept.reserve(keep);
        for (std::size_t i = _buf.size() - keep; i < _buf.size(); ++i) kept.push_back((*this)[i]);
        _buf = std::move(kept);
        _start = 0;
        _cap = capacity;
    }

    // A buffer of `capacity` holding the newest samples of `other`.
    static SampleRing copy_newest(const SampleRing& other, std::size_t capacity) {
        SampleRing out(capacity);
        const std::size_t keep = std::min(other.size(), capacity);
        out._buf.reserve(keep);
        for (std::size_t i = other.size() - keep; i < other.size(); ++i) out._buf.push_back(other[i]);
        out._appended = other._appended;
        return out;
    }

    // The samples from index `from` (oldest = 0) up to, not including, `to`, in order.
    std::vector<T> slice(std::size_t from, std::size_t to) const {
        std::vector<T> out;
        if (to > size()) to = size();
        if (from >= to) return out;
        out.reserve(to - from);
        for (std::size_t i = from; i < to; ++i) out.push_back((*this)[i]);
        return out;
    }
    std::vector<T> to_vector() const { return slice(0, size()); }

private:
    std::vector<T> _buf;
    std::size_t _cap;
    std::size_t _start = 0;  // index in _buf of the oldest sample once the buffer is full
    std::uint64_t _appended = 0;
};

// Python's round() of a finite value as a whole number, for counts and pan steps; values beyond
// the int64 range are held at its ends and NaN counts as 0.
std::int64_t round_count(double x);

// The samples a trend chart keeps per curve: x_samples times the multiplier (at least 1.0),
// rounded half to even, at most TREND_MAX_SAMPLES, never below x_samples.
inline constexpr int TREND_MAX_SAMPLES = 1000;
long long trend_history_samples(long long x_samples, double history_multiplier);

// ---- Run-mode chart stores --------------------------------------------------------------------

// The history sampled for one trend chart: a bounded buffer per curve tag and the number of
// samplings that appended at least one value ("_seq", absent before the first).
struct TrendStoreEntry {
    std::unordered_map<std::string, SampleRing<double>> buffers;
    std::optional<std::int64_t> seq;

    const SampleRing<double>* buffer(const std::string& tag) const {
        const auto it = buffers.find(tag);
        return it == buffers.end() ? nullptr : &it->second;
    }
};
// Trend chart entries by widget_id.
using TrendStore = std::unordered_map<std::string, TrendStoreEntry>;

// One sample of a stored X-Y chart: y2 is absent for a single-series chart and when the second
// tag had no usable value.
struct XyPoint {
    double x = 0.0;
    double y1 = 0.0;
    std::optional<double> y2;
};
// The points sampled for one stored X-Y chart, oldest first; appended() counts every sample.
using XyChartEntry = SampleRing<XyPoint>;
// Stored X-Y chart entries by widget_id.
using XyChartStore = std::unordered_map<std::string, XyChartEntry>;

// What a window that keeps the Run-mode chart stores offers the charts in it (GUI thread only).
class ChartStoreHost {
public:
    virtual ~ChartStoreHost() = default;
    // The trend store, or nullptr when this host keeps none.
    virtual TrendStore* trend_store() = 0;
    // Changes whenever the store is replaced by an empty one, so that a chart's remembered
    // sample count from an earlier store never matches an entry of the new one.
    virtual std::uint64_t trend_store_generation() const = 0;
    // The X-Y store and its generation, alike.
    virtual XyChartStore* xy_chart_store() = 0;
    virtual std::uint64_t xy_chart_store_generation() const = 0;
};

}  // namespace velquor
