// Feeds a byte stream to StreamQualityMonitor in chunks chosen by the input and compares every
// cut line, count, carry-over and health word with a plain model of the framing rules.
//
// Input: byte 0 picks how many split bytes follow (0 to 15); each split byte gives a chunk length
// (low 7 bits, 0 feeds an empty chunk) and, with its high bit, repeats that slice 64 times within
// the chunk so that short inputs reach the cut of over-long lines. The rest is the stream; the
// split bytes are used in turn until it is consumed. Without split bytes the stream is fed in one
// chunk.
#include <QString>
#include <algorithm>
#include <vector>

#include "fuzz_check.h"
#include "serial_connection.h"

using namespace fuzz_oracle;

namespace {

constexpr double START = 1000.0;
// A split byte gives at most 127 bytes, so a repeated chunk has at most 127 * 64 = 8128; it takes
// more than one such chunk without a line feed to carry the buffer past 8192.
constexpr int REPEATS = 64;

struct Model {
    std::int64_t total_bytes = 0;
    std::int64_t total_lines = 0;
    std::int64_t valid_frames = 0;
    std::int64_t invalid_bytes = 0;
    QByteArray buffer;

    // Between calls the buffer holds just the bytes after the last line feed. From "ab\r\r\ncd"
    // the line is "ab", and "cd" waits for the next chunk.
    std::vector<QByteArray> feed(const QByteArray& chunk) {
        std::vector<QByteArray> lines;
        total_bytes += chunk.size();
        for (char c : chunk) {
            if (c != '\n' && c != '\r' && !is_text_byte(c)) ++invalid_bytes;
        }
        buffer += chunk;
        int start = 0;
        int lf;
        while ((lf = buffer.indexOf('\n', start)) >= 0) {
            QByteArray line = buffer.mid(start, lf - start);
            start = lf + 1;
            while (line.endsWith('\r')) line.chop(1);
            // An empty line counts as a line too. A frame needs printable text and a scalar field,
            // but not a number within the range of a double, so a frame can still be no data line.
            ++total_lines;
            if (is_text(line) && find_scalar(line)) ++valid_frames;
            lines.push_back(line);
        }
        buffer = buffer.mid(start);
        // Cut only after the whole lines are out, so a long line finished within this call comes
        // back in full. 8192 bytes stay as they are; 8193 shrink to the newest 4096, and the
        // counts still include the dropped bytes.
        if (buffer.size() > 8192) buffer = buffer.right(4096);
        return lines;
    }

    // The order matters: three valid frames win even within the first 2 seconds, and silent
    // returns before the division by total_bytes. A share of exactly 0.05, 5 invalid bytes in 100,
    // is not garbled yet. Below that, two lines in 128 bytes are garbled, in 127 unrecognized.
    QString health(double now) const {
        if (valid_frames >= 3) return QStringLiteral("valid");
        if (now - START < 2.0) return QStringLiteral("checking");
        if (total_bytes == 0) return QStringLiteral("silent");
        if (static_cast<double>(invalid_bytes) / static_cast<double>(total_bytes) > 0.05)
            return QStringLiteral("garbled");
        if (total_lines >= 3) return QStringLiteral("unrecognized");
        if (total_bytes >= 128) return QStringLiteral("garbled");
        return QStringLiteral("unrecognized");
    }
};

void check_same_state(const StreamQualityMonitor& monitor, const Model& model) {
    FUZZ_CHECK(monitor.total_bytes == model.total_bytes, "total_bytes equals the bytes fed");
    FUZZ_CHECK(monitor.total_lines == model.total_lines, "total_lines counts every cut line");
    FUZZ_CHECK(monitor.valid_frames == model.valid_frames, "valid_frames counts printable frames");
    FUZZ_CHECK(monitor.invalid_bytes == model.invalid_bytes, "invalid_bytes counts binary bytes");
    FUZZ_CHECK(monitor.pending_bytes() == model.buffer,
               "carry-over holds the unfinished line, cut");
    FUZZ_CHECK(!monitor.pending_bytes().contains('\n'), "carry-over never holds a line feed");
    FUZZ_CHECK(monitor.pending_bytes().size() <= StreamQualityMonitor::MAX_BUFFER_BYTES,
               "carry-over stays bounded");
}

void feed_and_check(StreamQualityMonitor& monitor, Model& model, const QByteArray& chunk,
                    double now) {
    const std::int64_t bytes_before = monitor.total_bytes;
    const std::int64_t lines_before = monitor.total_lines;
    const std::int64_t frames_before = monitor.valid_frames;
    const std::int64_t invalid_before = monitor.invalid_bytes;
    // Kept from before the feed, so that an empty chunk can be shown to leave the carry-over
    // alone.
    const QByteArray buffer_before = monitor.pending_bytes();

    const std::vector<QByteArray> lines = monitor.feed(chunk, now);
    const std::vector<QByteArray> expected = model.feed(chunk);

    if (chunk.isEmpty()) {
        FUZZ_CHECK(lines.empty() && monitor.pending_bytes() == buffer_before,
                   "an empty chunk returns nothing and changes nothing");
    }
    FUZZ_CHECK(monitor.total_bytes >= bytes_before && monitor.total_lines >= lines_before &&
                   monitor.valid_frames >= frames_before && monitor.invalid_bytes >= invalid_before,
               "counts never decrease");
    FUZZ_CHECK(monitor.total_lines - lines_before == static_cast<std::int64_t>(lines.size()),
               "total_lines grows by the lines returned");
    // Must come before the loop, which indexes expected by the positions of lines.
    FUZZ_CHECK(lines.size() == expected.size(), "as many lines as line feeds completed");
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        FUZZ_CHECK(!line.contains('\n'), "a line never holds a line feed");
        FUZZ_CHECK(!line.endsWith('\r'), "a line never ends in a carriage return");
        FUZZ_CHECK(line == expected[i],
                   "lines are the bytes fed between line feeds, trailing CRs dropped");

        // The worker's choice per line: a reading, a status line, or nothing -- never both.
        const bool is_data = parse_norv_measurement(line, now).has_value();
        const bool is_status = parse_norv_status_line(line).has_value();
        FUZZ_CHECK(!(is_data && is_status), "a data line is never a status line");
    }
    check_same_state(monitor, model);

    const QString words[] = {QStringLiteral("checking"), QStringLiteral("valid"),
                             QStringLiteral("silent"), QStringLiteral("garbled"),
                             QStringLiteral("unrecognized")};
    // Besides now, this asks just before and at the end of the grace period, so both sides of that
    // limit are tried after every chunk. Once now is past it, these are earlier moments, and the
    // answer must follow the time passed in.
    for (double at : {now, START + StreamQualityMonitor::GRACE_SECONDS - 0.001,
                      START + StreamQualityMonitor::GRACE_SECONDS}) {
        const QString health = monitor.evaluate(at);
        bool known = false;
        for (const QString& word : words) known = known || health == word;
        FUZZ_CHECK(known, "health is one of the five words");
        FUZZ_CHECK(health == model.health(at), "health follows the first test that holds");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // At most size - 1 split bytes exist, which keeps the stream's length from wrapping below 0:
    // with 3 bytes and a first byte of 0x1F, 31 % 16 = 15 is cut to 2 and the stream is empty.
    const std::size_t split_count = std::min<std::size_t>(data[0] % 16, size - 1);
    const std::uint8_t* splits = data + 1;
    const QByteArray stream = bytes_of(data + 1 + split_count, size - 1 - split_count);

    StreamQualityMonitor monitor(START);
    Model model;
    FUZZ_CHECK(monitor.evaluate(START) == QStringLiteral("checking"), "a new monitor is checking");
    FUZZ_CHECK(monitor.evaluate(START + 2.0) == QStringLiteral("silent"), "no bytes is silent");

    int step = 0;
    // Moves the clock a quarter second per chunk: the first is fed at 1000.25, the eighth at 1002,
    // where the model's 2 seconds are over.
    auto next_now = [&step] { return START + 0.25 * ++step; };
    if (split_count == 0) {
        feed_and_check(monitor, model, stream, next_now());
        return 0;
    }
    int position = 0;
    while (position < stream.size()) {
        const int before_round = position;
        for (std::size_t i = 0; i < split_count && position < stream.size(); ++i) {
            const int length = splits[i] & 0x7F;
            const QByteArray slice = stream.mid(position, length);
            // A split byte of 0x83 takes 3 bytes and feeds them 64 times, 192 in all.
            const QByteArray chunk = (splits[i] & 0x80) ? slice.repeated(REPEATS) : slice;
            feed_and_check(monitor, model, chunk, next_now());
            // Moves by the slice, not the repeated chunk. The position may run past the end of the
            // stream; mid has then given the shorter rest, and both loops stop.
            position += length;
        }
        // Without this, split bytes that all have length 0, such as 0x00 and 0x80, would keep the
        // loop running forever.
        if (position == before_round) {  // only empty chunks: feed the rest at once
            feed_and_check(monitor, model, stream.mid(position), next_now());
            break;
        }
    }
    return 0;
}
