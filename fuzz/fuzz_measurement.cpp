// Any line of bytes either parses into the reading the data-line rules give, or is no data line.
#include <cmath>

#include "fuzz_check.h"
#include "serial_connection.h"

using namespace fuzz_oracle;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray line = bytes_of(data, size);
    constexpr double HOST_TIME = 1234.5;
    const std::optional<NORVMeasurement> parsed = parse_norv_measurement(line, HOST_TIME);
    const std::optional<ScalarField> scalar = find_scalar(line);

    FUZZ_CHECK(parsed.has_value() == is_data_line(line),
               "data line exactly when a scalar field within the range of a double");
    if (!parsed) return 0;

    FUZZ_CHECK(parsed->host_time == HOST_TIME, "host time passed through");
    FUZZ_CHECK(std::isfinite(parsed->value_nt), "value always finite");

    // == lets -0 equal 0.
    FUZZ_CHECK(parsed->value_nt == scalar_value(line, *scalar),
               "value is the nearest double of the number text");

    const bool starred = scalar->number_end < line.size() && line[scalar->number_end] == '*';
    FUZZ_CHECK(parsed->valid == !starred, "valid exactly when the byte after the number is not *");

    const struct {
        char tag;
        const std::optional<std::uint64_t>& field;
        const char* what;
    } integers[] = {{'>', parsed->timestamp_ms, "timestamp is the first > digit run"},
                    {'@', parsed->counter, "counter is the first @ digit run"}};
    for (const auto& integer : integers) {
        const std::optional<QByteArray> digits = find_digits_after(line, integer.tag);
        if (!digits) {
            FUZZ_CHECK(!integer.field.has_value(), integer.what);
            continue;
        }
        const std::optional<std::uint64_t> value = to_uint64(*digits);
        // A run beyond 64 bits never comes from the sensor; any outcome but a crash is fine.
        if (value) FUZZ_CHECK(integer.field == value, integer.what);
    }
    return 0;
}
