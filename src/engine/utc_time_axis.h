#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

// A time axis read in UTC: which ticks to draw and how to label them. The views keep their own
// axis (elapsed device time, or seconds from a recording's first row); these map it to UTC and
// back and choose ticks at round UTC times, few enough that their labels never touch.
namespace utc_axis {

// The step between ticks, from 1, 2, 5 … ms up to 12 h (1, 2, 5, 10, 15, 30 s and min, then
// 1, 2, 3, 6, 12 h, then whole days), the smallest that puts ticks at least spacing_px apart when
// span_s is drawn across pixels.
double tick_step_s(double span_s, double pixels, double spacing_px);
// The ticks at whole multiples of step_s in [from_s, to_s], in UTC seconds since the epoch.
std::vector<double> ticks(double from_s, double to_s, double step_s);
// Whether [from_s, to_s] (UTC seconds) holds a UTC midnight, so that labels need the date.
bool crosses_midnight(double from_s, double to_s);
// "HH:mm:ss", with as many decimals of the second as the step needs (none from 1 s up), and the
// date on a second line when with_date.
QString tick_label(double utc_s, double step_s, bool with_date);

// The UTC on the host clock now of a reading taken at monotonic host time host_time_s.
double host_utc_s(double host_time_s);

}  // namespace utc_axis

// The UTC of a live view's timeline. The view places readings by their device timestamps; the
// only UTC it has is the host clock's at each reading's arrival. This keeps the offset between
// the two at the latest arrival, so that the axis reads the host clock (and says so), not a time
// the sensors gave.
class HostUtcAnchor {
public:
    // A reading placed at timeline second time_s arrived at host UTC utc_s.
    void note_arrival(double time_s, double utc_s);
    void clear() { _offset_s.reset(); }
    bool known() const { return _offset_s.has_value(); }
    std::optional<double> utc_at(double time_s) const;
    std::optional<double> time_at(double utc_s) const;

private:
    std::optional<double> _offset_s;
};

// The UTC of a recording's time axis: each row carries the host's UTC at writing. A time reads
// the UTC of its nearest row, moved by the distance from it; a UTC maps back the same way.
// Both vectors belong to the caller and must outlive the calls; utc_ms ascends as written.
namespace recording_utc {
std::optional<double> utc_at(const std::vector<double>& times_s,
                             const std::vector<std::int64_t>& utc_ms, double time_s);
std::optional<double> time_at(const std::vector<double>& times_s,
                              const std::vector<std::int64_t>& utc_ms, double utc_s);
}  // namespace recording_utc
