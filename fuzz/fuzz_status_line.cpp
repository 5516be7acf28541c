// A status line is the CR/LF-trimmed printable text of a line that is no data line; nothing else.
#include "fuzz_check.h"
#include "serial_connection.h"

using namespace fuzz_oracle;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray line = bytes_of(data, size);
    const std::optional<QString> status = parse_norv_status_line(line);
    const QByteArray trimmed = strip_line_ends(line);
    const bool is_data = parse_norv_measurement(line, 0.0).has_value();

    // Checked first, so that the parser's own answer can be used in the expected result below.
    FUZZ_CHECK(is_data == is_data_line(line),
               "data line exactly when a scalar field within the range of a double");
    // The text test runs on the trimmed line, so line ends around it do not matter but one inside
    // does: "ab\r\n" gives a status, "a\rb" gives none.
    const bool expected = !trimmed.isEmpty() && !is_data && is_text(trimmed);
    FUZZ_CHECK(status.has_value() == expected,
               "status line exactly for trimmed printable non-data");
    if (!status) return 0;

    FUZZ_CHECK(!status->isEmpty(), "status text never empty");
    for (QChar c : *status) {
        FUZZ_CHECK(c == QLatin1Char('\t') || (c.unicode() >= 0x20 && c.unicode() <= 0x7E),
                   "status text holds only TAB and printable ASCII");
    }
    // The loop above has left only ASCII, so toLatin1 gives one byte per character and loses
    // nothing.
    FUZZ_CHECK(status->toLatin1() == trimmed, "status text is the line verbatim, ends trimmed");
    return 0;
}
