// Any file content either loads or is refused with a message, and the load does not depend on
// how the bytes were cut into chunks, nor on how many pieces are read side by side.
#include <string_view>

#include "fuzz_check.h"
#include "recording_reader.h"

namespace {

struct Outcome {
    bool ok = false;
    QString error;
    QString warning;
    Recording recording;
};

Outcome parse_in_chunks(std::string_view bytes, std::size_t chunk) {
    RecordingParser parser;
    Outcome outcome;
    outcome.ok = true;
    for (std::size_t at = 0; at < bytes.size() && outcome.ok; at += chunk) {
        outcome.ok = parser.feed(bytes.substr(at, chunk));
    }
    if (outcome.ok) outcome.ok = parser.finish();
    outcome.error = parser.error();
    outcome.warning = parser.warning();
    outcome.recording = parser.recording();
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const Outcome whole = parse_in_chunks(bytes, size == 0 ? 1 : size);
    FUZZ_CHECK(whole.ok == whole.error.isEmpty(), "refused exactly when there is a message");
    const Recording& recording = whole.recording;
    FUZZ_CHECK(recording.utc_ms.size() == recording.size() &&
                   recording.a_nt.size() == recording.size() &&
                   recording.b_nt.size() == recording.size() &&
                   recording.difference_nt.size() == recording.size(),
               "columns of equal length");
    if (whole.ok) {
        for (std::size_t i = 0; i < recording.size(); ++i) {
            FUZZ_CHECK(std::isfinite(recording.a_nt[i]) && std::isfinite(recording.b_nt[i]) &&
                           std::isfinite(recording.difference_nt[i]),
                       "values of a loaded recording are finite");
        }
    }
    const Outcome split = parse_in_chunks(bytes, 7);
    FUZZ_CHECK(split.ok == whole.ok && split.error == whole.error && split.warning == whole.warning,
               "same outcome however the bytes arrive");
    FUZZ_CHECK(split.recording.timestamp_ms == recording.timestamp_ms &&
                   split.recording.utc_ms == recording.utc_ms,
               "same rows however the bytes arrive");
    // The first byte picks how many pieces; every piece may be as short as a line.
    const unsigned pieces = size == 0 ? 2u : 2u + data[0] % 4u;
    const RecordingLoad load = parse_recording(bytes, {}, {pieces, 1});
    // A refused file carries no warning in a load, whatever the parser noted before refusing.
    FUZZ_CHECK(load.recording.has_value() == whole.ok && load.error == whole.error &&
                   load.warning == (whole.ok ? whole.warning : QString()) && !load.cancelled,
               "same outcome however many pieces");
    if (load.recording) {
        const Recording& joined = *load.recording;
        FUZZ_CHECK(joined.timestamp_ms == recording.timestamp_ms &&
                       joined.utc_ms == recording.utc_ms && joined.a_nt == recording.a_nt &&
                       joined.b_nt == recording.b_nt &&
                       joined.difference_nt == recording.difference_nt,
                   "same rows however many pieces");
        FUZZ_CHECK(joined.skipped_lines == recording.skipped_lines &&
                       joined.skip_reasons == recording.skip_reasons,
                   "same skipped lines however many pieces");
    }
    return 0;
}
