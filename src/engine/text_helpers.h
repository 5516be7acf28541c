#pragma once

#include <QString>
#include <vector>

// Pure text functions of the window: the order of serial device names and the quoting of
// commands in descriptions.
namespace text_helpers {

// Sort key of a serial device name: alternating text and number parts, always starting and
// ending with text. Numbers compare as integers (held as digits without leading zeros, so
// runs of any length work), text compares in lower case.
struct PortSortKey {
    std::vector<QString> parts;

    bool operator<(const PortSortKey& other) const;
    bool operator==(const PortSortKey& other) const;
    bool operator!=(const PortSortKey& other) const { return !(*this == other); }
};

PortSortKey _port_sort_key(const QString& port);

// The text as a single-quoted literal (double quotes when it holds a single quote and no
// double quote), with backslash, the quote in use and control characters escaped.
QString quoted_literal(const QString& text);

}  // namespace text_helpers
