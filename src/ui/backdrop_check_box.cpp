#include "backdrop_check_box.h"

#include <QPainter>
#include <QStyleOptionButton>
#include <cmath>

bool BackdropCheckBox::Look::operator==(const Look& other) const {
    return state == other.state && size == other.size && text == other.text &&
           palette == other.palette && font == other.font && direction == other.direction &&
           style == other.style && ratio == other.ratio && backdrop == other.backdrop;
}

BackdropCheckBox::BackdropCheckBox(const QString& text, QWidget* parent)
    : QCheckBox(text, parent) {}

void BackdropCheckBox::set_backdrop(const QColor& color) {
    // Only an opaque colour makes a drawing that can be copied over it.
    _backdrop = color.isValid() && color.alpha() == 255 ? color : QColor();
    _kept_look.reset();
    _kept = QImage();
    update();
}

void BackdropCheckBox::paintEvent(QPaintEvent* event) {
    _copied_last_paint = false;
    if (!_backdrop.isValid()) {
        QCheckBox::paintEvent(event);
        return;
    }
    QStyleOptionButton option;
    initStyleOption(&option);
    const Look look = _look(option);
    if (!_kept_look || !(*_kept_look == look)) {
        _kept = _draw(option);
        _kept_look = look;
    }
    QPainter painter(this);
    painter.drawImage(QPoint(0, 0), _kept);
    _copied_last_paint = true;
}

BackdropCheckBox::Look BackdropCheckBox::_look(const QStyleOptionButton& option) const {
    return Look{option.state,     size(),          option.text, option.palette.cacheKey(),
                font(),           layoutDirection(), style(),     devicePixelRatioF(),
                _backdrop};
}

QImage BackdropCheckBox::_draw(const QStyleOptionButton& option) const {
    const qreal ratio = devicePixelRatioF();
    QImage image(size() * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    // Text is laid out for the box's screen, not at an image's default resolution.
    constexpr double INCHES_PER_METRE = 1.0 / 0.0254;
    image.setDotsPerMeterX(int(std::lround(logicalDpiX() * INCHES_PER_METRE)));
    image.setDotsPerMeterY(int(std::lround(logicalDpiY() * INCHES_PER_METRE)));
    image.fill(_backdrop);
    QPainter painter(&image);
    // As a painter opened on the box itself starts out.
    painter.setFont(font());
    painter.setPen(QPen(palette().brush(foregroundRole()), 1));
    painter.setBackground(palette().brush(backgroundRole()));
    painter.setLayoutDirection(layoutDirection());
    style()->drawControl(QStyle::CE_CheckBox, &option, &painter, this);
    return image;
}
