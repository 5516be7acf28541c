#include "readout_label.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>

namespace {

bool digits_equally_wide(const QFont& font) {
    const QFontMetricsF metrics(font);
    const qreal zero = metrics.horizontalAdvance(QLatin1Char('0'));
    for (char digit = '1'; digit <= '9'; ++digit) {
        if (metrics.horizontalAdvance(QLatin1Char(digit)) != zero) return false;
    }
    return true;
}

}  // namespace

QString digit_shape(QString text) {
    for (QChar& c : text) {
        if (c >= QLatin1Char('1') && c <= QLatin1Char('9')) c = QLatin1Char('0');
    }
    return text;
}

bool LabelShapes::Setting::operator==(const Setting& other) const {
    return font == other.font && margins == other.margins && margin == other.margin &&
           indent == other.indent && word_wrap == other.word_wrap && format == other.format;
}

bool LabelShapes::still_valid(const QLabel& label) {
    if (!label.testAttribute(Qt::WA_WState_Polished) || !label.pixmap(Qt::ReturnByValue).isNull()) {
        _setting.reset();
        _tabular_digits = false;
        return false;
    }
    Setting setting{label.font(),   label.contentsMargins(), label.margin(),
                    label.indent(), label.wordWrap(),        label.textFormat()};
    if (_setting && *_setting == setting) return _tabular_digits;
    _tabular_digits = digits_equally_wide(setting.font);
    _setting = std::move(setting);
    return false;
}

ReadoutLabel::ReadoutLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {}

void ReadoutLabel::set_backdrop(const QColor& color) {
    _backdrop = color;
    setAttribute(Qt::WA_OpaquePaintEvent, _backdrop.isValid());
    update();
}

bool ReadoutLabel::event(QEvent* event) {
    const bool handled = QLabel::event(event);
    // Style sheets clear the attribute when they polish a label with padding.
    const QEvent::Type type = event->type();
    if ((type == QEvent::Polish || type == QEvent::StyleChange) && _backdrop.isValid()) {
        setAttribute(Qt::WA_OpaquePaintEvent);
    }
    return handled;
}

void ReadoutLabel::paintEvent(QPaintEvent* event) {
    if (_backdrop.isValid()) {
        QPainter painter(this);
        painter.fillRect(rect(), _backdrop);
    }
    QLabel::paintEvent(event);
}

const ReadoutLabel::Hints* ReadoutLabel::_hints() const {
    if (!_shapes.still_valid(*this)) {
        _by_shape.clear();
        if (!_shapes.tabular_digits()) return nullptr;
    }
    const QString shape = digit_shape(text());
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
