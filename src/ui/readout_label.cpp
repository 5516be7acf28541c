#include "readout_label.h"

#include <QFontMetricsF>

namespace {

QString shape_of(QString text) {
    for (QChar& c : text) {
        if (c >= QLatin1Char('1') && c <= QLatin1Char('9')) c = QLatin1Char('0');
    }
    return text;
}

bool digits_equally_wide(const QFont& font) {
    const QFontMetricsF metrics(font);
    const qreal zero = metrics.horizontalAdvance(QLatin1Char('0'));
    for (char digit = '1'; digit <= '9'; ++digit) {
        if (metrics.horizontalAdvance(QLatin1Char(digit)) != zero) return false;
    }
    return true;
}

}  // namespace

ReadoutLabel::ReadoutLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {}

bool ReadoutLabel::Setting::operator==(const Setting& other) const {
    return font == other.font && margins == other.margins && margin == other.margin &&
           indent == other.indent && word_wrap == other.word_wrap && format == other.format;
}

ReadoutLabel::Setting ReadoutLabel::_setting() const {
    return Setting{font().toString(), contentsMargins(), margin(),
                   indent(),          wordWrap(),        textFormat()};
}

const ReadoutLabel::Hints* ReadoutLabel::_hints() const {
    // Style sheets set the font when the label is polished; hints asked before are a plain
    // label's and are not kept.
    if (!testAttribute(Qt::WA_WState_Polished) || !pixmap(Qt::ReturnByValue).isNull()) {
        return nullptr;
    }
    const Setting setting = _setting();
    if (!_setting_of_hints || !(*_setting_of_hints == setting)) {
        _by_shape.clear();
        _setting_of_hints = setting;
        _tabular_digits = digits_equally_wide(font());
    }
    if (!_tabular_digits) return nullptr;
    const QString shape = shape_of(text());
    auto found = _by_shape.constFind(shape);
    if (found != _by_shape.constEnd()) return &found.value();
    if (_by_shape.size() >= MAX_SHAPES) _by_shape.clear();
    return &_by_shape.insert(shape, Hints{QLabel::sizeHint(), QLabel::minimumSizeHint()}).value();
}

QSize ReadoutLabel::sizeHint() const {
    const Hints* hints = _hints();
    return hints ? hints->size : QLabel::sizeHint();
}

QSize ReadoutLabel::minimumSizeHint() const {
    const Hints* hints = _hints();
    return hints ? hints->minimum : QLabel::minimumSizeHint();
}
