// Status lines as the worker forwards them, through the status-message recognisers, compared
// with a plain left-to-right scan of each message's form (ASCII case ignored).
#include <QString>
#include <cmath>
#include <string>

#include "fuzz_check.h"
#include "serial_connection.h"
#include "status_messages.h"

using namespace fuzz_oracle;

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The bytes that, right after a 1, make it part of a longer word or number, so that "12", "1a" and
// "1_" hold no lone 1.
bool is_word_byte(char c) {
    return is_digit(c) || c == '_' || (lower(c) >= 'a' && lower(c) <= 'z');
}

// Only the line is lowered, so lower_text must come in lower case or it never matches. The length
// test comes first and keeps line[at + k] within the text.
bool has_text_at(const std::string& line, std::size_t at, const std::string& lower_text) {
    if (at + lower_text.size() > line.size()) return false;
    for (std::size_t k = 0; k < lower_text.size(); ++k) {
        if (lower(line[at + k]) != lower_text[k]) return false;
    }
    return true;
}

// For each place where `lower_text` starts, in order: the index just after it and its blanks.
template <typename Accept>
auto first_after(const std::string& line, const std::string& lower_text, Accept accept)
    -> decltype(accept(std::size_t{})) {
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (!has_text_at(line, i, lower_text)) continue;
        std::size_t j = i + lower_text.size();
        while (j < line.size() && is_blank(line[j])) ++j;
        // A refused place does not end the search: in "isr.er 2 isr.er 1" the first is turned down
        // and the second accepted. An optional counts by holding a value, so mode 0 is found too.
        if (auto found = accept(j)) return found;
    }
    return {};
}

void check_data_rate_value(const QString& run) {
    const std::optional<double> value = status_messages::data_rate_value(run);
    const std::string text = run.toStdString();
    int points = 0;
    bool digit = false;
    for (char c : text) {
        points += c == '.';
        digit = digit || is_digit(c);
    }
    // "1.2.3" and "." leave here; "5." and ".5" go on, as one digit is enough and one point is
    // allowed.
    if (points > 1 || !digit) {
        FUZZ_CHECK(!value, "a run with two points or no digit is no number");
        return;
    }
    // strtod turns a run beyond range into an infinity, and one that is too small can become 0.
    // Only a 0 from a run with a digit 1 to 9 gets leeway below; "0.00" has none and must read as
    // exactly 0.
    const double expected = std::strtod(text.c_str(), nullptr);
    if (std::isinf(expected)) {
        FUZZ_CHECK(!value, "a run beyond the range of a double gives no value");
    } else if (expected == 0.0 && text.find_first_of("123456789") != std::string::npos) {
        FUZZ_CHECK(!value || *value == 0.0, "a run too small for a double gives 0 or nothing");
    } else {
        FUZZ_CHECK(value && *value == expected, "a number run reads as its nearest double");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::optional<QString> status = parse_norv_status_line(bytes_of(data, size));
    if (!status) return 0;  // only status lines reach the recognisers
    const QString& line = *status;
    const std::string text = line.toStdString();

    const bool isr = first_after(text, "isr.er", [&](std::size_t j) {
        return j < text.size() && text[j] == '1' &&
               (j + 1 == text.size() || !is_word_byte(text[j + 1]));
    });
    FUZZ_CHECK(status_messages::has_isr_error(line) == isr, "ISR error: ISR.Er, blanks, lone 1");

    const std::optional<int> mode = first_after(text, "ms mode:", [&](std::size_t j) {
        // Unlike the ISR test, this looks at nothing after the digit: "ms mode: 12" reports mode
        // 1.
        return (j < text.size() && text[j] >= '0' && text[j] <= '3')
                   ? std::optional<int>(text[j] - '0')
                   : std::nullopt;
    });
    const std::optional<int> reported = status_messages::mode_report(line);
    FUZZ_CHECK(reported == mode, "mode report: MS Mode:, blanks, a digit 0 to 3");
    if (reported) {
        // The check above has bounded the digit to 0 to 3, so it can index this array.
        const char* roles[] = {"slave", "master", "other", "other"};
        FUZZ_CHECK(status_messages::role_for_mode(*reported) == QLatin1String(roles[*reported]),
                   "mode digit gives its role word");
    }

    // Takes the longest run of bytes that in_run accepts after the label and its blanks. An empty
    // run refuses the place, so a later label can still match; "#data rate: 10.5 hz" gives "10.5".
    auto run_after = [&](const std::string& label, auto in_run) {
        return first_after(text, label, [&](std::size_t j) {
            std::size_t k = j;
            while (k < text.size() && in_run(text[k])) ++k;
            return k > j ? std::optional<QString>(QString::fromStdString(text.substr(j, k - j)))
                         : std::nullopt;
        });
    };
    const std::optional<QString> rate_run =
        run_after("#data rate:", [](char c) { return is_digit(c) || c == '.'; });
    const std::optional<QString> found_rate = status_messages::data_rate_run(line);
    FUZZ_CHECK(found_rate == rate_run, "data-rate report: #Data rate:, blanks, digits and points");
    if (found_rate) check_data_rate_value(*found_rate);

    // Anything but a space or tab continues the run, punctuation included.
    const std::optional<QString> serial =
        run_after("#serial number:", [](char c) { return !is_blank(c); });
    FUZZ_CHECK(status_messages::serial_number(line) == serial,
               "serial-number report: #Serial Number:, blanks, a run without blanks");

    std::string lowered = text;
    for (char& c : lowered) c = lower(c);
    std::optional<QString> event;
    // The order decides when a line holds both phrases: complete wins even where it stands after
    // the other.
    if (lowered.find("sensors sync complete") != std::string::npos) {
        event = QStringLiteral("complete");
    } else if (lowered.find("needs input clock") != std::string::npos) {
        event = QStringLiteral("needs_clock");
    }
    FUZZ_CHECK(status_messages::sync_event(line) == event, "sync phrases, complete first");
    return 0;
}
