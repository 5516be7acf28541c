/*
 * Keeps a check box's drawing and copies it on each paint. With a valid backdrop, paintEvent
 * collects what the drawing depends on into a Look, has _draw make a new image only when that
 * differs from the kept Look, and then paints the kept image. set_backdrop and the style, palette
 * and font events discard the kept Look, which forces a new drawing at the next paint.
 */
#include "backdrop_check_box.h"

#include <QEvent>
#include <QPainter>
#include <QStyleOptionButton>

#include "widget_image.h"

// The style is compared by pointer, so a rule changed within the same style object goes unnoticed
// here; event() covers that case.
bool BackdropCheckBox::Look::operator==(const Look& other) const {
    return state == other.state && size == other.size && text == other.text &&
           palette == other.palette && font == other.font && direction == other.direction &&
           icon == other.icon && icon_size == other.icon_size && style == other.style &&
           name == other.name && properties == other.properties && ratio == other.ratio &&
           dpi_x == other.dpi_x && dpi_y == other.dpi_y && backdrop == other.backdrop;
}

BackdropCheckBox::BackdropCheckBox(const QString& text, QWidget* parent)
    : QCheckBox(text, parent) {}

void BackdropCheckBox::set_backdrop(const QColor& color) {
    // Only an opaque colour makes a drawing that can be copied over it.
    _backdrop = color.isValid() && color.alpha() == 255 ? color : QColor();
    // Without a kept look the next paint has to draw anew, whatever the image holds.
    _kept_look.reset();
    _kept = QImage();
    update();
}

bool BackdropCheckBox::event(QEvent* event) {
    switch (event->type()) {
        // A style sheet's rules may change the drawing while the style, palette and font stay.
        case QEvent::Polish:
        case QEvent::StyleChange:
        case QEvent::PaletteChange:
        case QEvent::FontChange:
            // Only the look is dropped: the old image is not used again before a paint replaces
            // it.
            _kept_look.reset();
            break;
        default:
            break;
    }
    return QCheckBox::event(event);
}

void BackdropCheckBox::paintEvent(QPaintEvent* event) {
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
        ++_redraws;
    }
    QPainter painter(this);
    painter.drawImage(QPoint(0, 0), _kept);
}

BackdropCheckBox::Look BackdropCheckBox::_look(const QStyleOptionButton& option) const {
    Look look;
    look.state = option.state;
    look.size = size();
    look.text = option.text;
    look.palette = option.palette.cacheKey();
    look.font = font();
    look.direction = layoutDirection();
    look.icon = option.icon.cacheKey();
    look.icon_size = option.iconSize;
    look.style = style();
    look.name = objectName();
    const QList<QByteArray> names = dynamicPropertyNames();
    for (const QByteArray& name : names) {
        // Names and values alternate in one list, so a property that is added, removed or changed
        // makes the lists differ.
        look.properties << QVariant(QString::fromLatin1(name)) << property(name.constData());
    }
    // Moving the box to a screen with another pixel ratio makes the kept image unfit to copy.
    look.ratio = devicePixelRatioF();
    look.dpi_x = logicalDpiX();
    look.dpi_y = logicalDpiY();
    look.backdrop = _backdrop;
    return look;
}

QImage BackdropCheckBox::_draw(const QStyleOptionButton& option) const {
    // Opaque, as the window's surface is: text is smoothed as it is there.
    QImage image = widget_image(*this, QImage::Format_RGB32);
    // The backdrop goes in before the box, so that smoothed edges blend with it.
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
