#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A gradiometer recording read back: one entry per exact-timestamp pair, in file order, held
// column by column so that an hour at 1 ms stays near the size of its numbers.
struct Recording {
    QString serial_a;
    QString serial_b;
    // pc_time_utc as milliseconds since 1970-01-01T00:00:00Z.
    std::vector<std::int64_t> utc_ms;
    std::vector<std::uint64_t> timestamp_ms;
    std::vector<double> a_nt;
    std::vector<double> b_nt;
    std::vector<double> difference_nt;
    // Lines that could not be read as rows and were left out, ascending (the header is line 1);
    // the rows around them show a gap.
    std::vector<std::size_t> skipped_lines;
    // Why, line by line, for the first SKIP_REASONS_KEPT of them.
    std::vector<QString> skip_reasons;
    static constexpr std::size_t SKIP_REASONS_KEPT = 100;

    std::size_t size() const { return timestamp_ms.size(); }
    // The line of the file that holds a row.
    std::size_t line_of(std::size_t row) const;
};

// Reads the recorder's CSV format incrementally: feed it the file's bytes in chunks of any size,
// then finish. A file whose first line is not a recording's header, or that holds no readable row
// at all, is refused with a message; a malformed row is left out, listed in the recording with its
// line number and why, and named in the warning; a last line cut short (a recording ended by a
// power loss) is left out with a warning too.
class RecordingParser {
public:
    RecordingParser() = default;

    // Returns false once the input is refused; error() says why.
    bool feed(std::string_view bytes);
    // Ends the input; false when the file as a whole is refused.
    bool finish();

    const QString& error() const { return _error; }
    const QString& warning() const { return _warning; }
    std::size_t lines_read() const { return _line_number; }
    // The rows so far; finish() first for the whole file.
    Recording& recording() { return _recording; }

private:
    friend struct RecordingPieces;

    // Makes this fresh parser one for a later piece of a file, which starts after the given
    // number of whole lines (the header among them).
    void _continue_after(std::size_t lines_before);
    // The end of the input: a line left without its line end.
    bool _end_input();
    // The file as a whole: refused, or the warning that names its skipped lines.
    bool _summarise();
    // Takes in the rows and skipped lines of the piece that follows this parser's input.
    void _append(RecordingParser&& later);
    bool _parse_line(std::string_view line);
    bool _parse_header(std::string_view line);
    bool _parse_row(std::string_view line);
    // A row's pc_time_utc as milliseconds since 1970, or nothing when it is malformed.
    std::optional<std::int64_t> _parse_time(std::string_view text);
    bool _fail(const QString& message);
    // Leaves the current line out; always true, so that reading goes on.
    bool _skip(const QString& reason);
    QString _overlong_reason() const;

    Recording _recording;
    // The last time read, up to its second, and that second in milliseconds since 1970.
    std::string _second_text;
    std::int64_t _second_ms = 0;
    std::string _partial;
    std::size_t _line_number = 0;
    bool _header_seen = false;
    bool _failed = false;
    // Inside a line too long for a row, whose bytes are dropped up to its end.
    bool _overlong = false;
    QString _error;
    QString _warning;
};

struct RecordingLoad {
    std::optional<Recording> recording;
    // Why the file was refused, or empty.
    QString error;
    // What the user should know about a file that did load (a cut last line), or empty.
    QString warning;
    bool cancelled = false;
};

// How a recording held in memory is cut into pieces read side by side.
struct RecordingSplit {
    // At most this many pieces, each on a thread of its own; 0 for one per processor core.
    unsigned pieces = 0;
    // No piece shorter than this: below it a thread costs more than it saves.
    std::size_t min_piece_bytes = std::size_t{8} << 20;
};

// Reads a whole recording held in memory: the same rows, skipped lines, messages and warnings as
// feeding it to one RecordingParser, read in pieces cut at line ends, side by side. progress is
// called on the calling thread only, with the fraction read so far, and returns false to cancel.
RecordingLoad parse_recording(std::string_view bytes,
                              const std::function<bool(double fraction)>& progress = {},
                              const RecordingSplit& split = {});

// Reads a whole file (mapped into memory, as parse_recording does). progress receives the
// fraction read so far every few megabytes and returns false to cancel. Safe to call from a
// worker thread: it touches nothing shared.
RecordingLoad read_recording(const QString& path,
                             const std::function<bool(double fraction)>& progress = {});
