/*
 * Orders device names so that numbers inside them compare by value, and renders text as an escaped
 * literal. _port_sort_key cuts a name into parts, and both operators hand the keys to
 * compare_parts, which tells text from digits by a part's index alone. No state is kept between
 * calls.
 */
#include "text_helpers.h"

#include <algorithm>

namespace text_helpers {

namespace {

int compare_parts(const PortSortKey& a, const PortSortKey& b) {
    const std::size_t count = std::min(a.parts.size(), b.parts.size());
    for (std::size_t i = 0; i < count; ++i) {
        const QString& x = a.parts[i];
        const QString& y = b.parts[i];
        // Odd indexes hold the digit runs, since a key opens with a text part. "COM9" gives "com",
        // "9", "" and "COM10" gives "com", "10", "": the run "10" is longer, so COM9 sorts first.
        if (i % 2 == 1) {
            // Digits without leading zeros: the longer run is the larger number.
            if (x.size() != y.size()) {
                return x.size() < y.size() ? -1 : 1;
            }
        }
        // Digit runs of equal length order by character just as they do by value.
        const int order = x.compare(y);
        if (order != 0) {
            return order < 0 ? -1 : 1;
        }
    }
    if (a.parts.size() == b.parts.size()) {
        return 0;
    }
    return a.parts.size() < b.parts.size() ? -1 : 1;
}

}  // namespace

bool PortSortKey::operator<(const PortSortKey& other) const {
    return compare_parts(*this, other) < 0;
}

bool PortSortKey::operator==(const PortSortKey& other) const {
    return compare_parts(*this, other) == 0;
}

PortSortKey _port_sort_key(const QString& port) {
    PortSortKey key;
    QString text;
    QString digits;
    bool in_number = false;
    const auto finish_number = [&] {
        int first = 0;
        // Stops before the last digit, so "000" becomes "0" and not an empty part. "COM01" and
        // "COM1" get equal keys.
        while (first < digits.size() - 1 && digits.at(first) == QLatin1Char('0')) {
            ++first;
        }
        key.parts.push_back(digits.mid(first));
        digits.clear();
    };
    for (const QChar ch : port) {
        if (ch.isDigit()) {
            if (!in_number) {
                // Pushed even when empty: a name starting with a digit still has its number at
                // index 1.
                key.parts.push_back(text.toLower());
                text.clear();
                in_number = true;
            }
            // isDigit also accepts decimal digits of other scripts; storing them as ASCII keeps
            // the character comparison numeric.
            digits.append(QChar(QLatin1Char(static_cast<char>('0' + ch.digitValue()))));
        } else {
            if (in_number) {
                finish_number();
                in_number = false;
            }
            text.append(ch);
        }
    }
    if (in_number) {
        finish_number();
    }
    key.parts.push_back(text.toLower());
    return key;
}

QString quoted_literal(const QString& text) {
    const bool has_single = text.contains(QLatin1Char('\''));
    const bool has_double = text.contains(QLatin1Char('"'));
    const QChar quote = (has_single && !has_double) ? QLatin1Char('"') : QLatin1Char('\'');
    QString out(quote);
    for (const QChar ch : text) {
        const ushort code = ch.unicode();
        if (ch == quote || ch == QLatin1Char('\\')) {
            out += QLatin1Char('\\');
            out += ch;
        } else if (ch == QLatin1Char('\t')) {
            out += QLatin1String("\\t");
        } else if (ch == QLatin1Char('\r')) {
            out += QLatin1String("\\r");
        } else if (ch == QLatin1Char('\n')) {
            out += QLatin1String("\\n");
        } else if (code < 0x20 || code == 0x7f) {
            // Two hex digits, zero-padded: code 0x1b becomes \x1b and code 1 becomes \x01.
            out += QStringLiteral("\\x%1").arg(code, 2, 16, QLatin1Char('0'));
        } else {
            out += ch;
        }
    }
    out += quote;
    return out;
}

}  // namespace text_helpers
