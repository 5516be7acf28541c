#include "readout_label.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QTextDocument>
#include <QTimer>

#include "widget_image.h"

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
           indent == other.indent && word_wrap == other.word_wrap && format == other.format &&
           alignment == other.alignment && interaction == other.interaction;
}

bool LabelShapes::still_valid(const QLabel& label) {
    if (!label.testAttribute(Qt::WA_WState_Polished) || !label.pixmap(Qt::ReturnByValue).isNull()) {
        _setting.reset();
        _tabular_digits = false;
        return false;
    }
    Setting setting{
        label.font(),     label.contentsMargins(), label.margin(),    label.indent(),
        label.wordWrap(), label.textFormat(),      label.alignment(), label.textInteractionFlags()};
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
    switch (type) {
        // Whatever moves the text or changes its colour makes the captured glyphs stale.
        case QEvent::Polish:
        case QEvent::StyleChange:
        case QEvent::FontChange:
        case QEvent::PaletteChange:
        case QEvent::EnabledChange:
        case QEvent::LayoutDirectionChange:
        case QEvent::ContentsRectChange:
        case QEvent::Resize:
            _replays.clear();
            break;
        default:
            break;
    }
    return handled;
}

void ReadoutLabel::paintEvent(QPaintEvent* event) {
    const ReadoutGlyphs* glyphs = nullptr;
    switch (_painting) {
        case Painting::Usual:
            glyphs = _replay_for_text();
            break;
        case Painting::AsLabel:
            break;
        case Painting::Trial:
            glyphs = _trial;
            break;
    }
    if (_backdrop.isValid() || glyphs) {
        QPainter painter(this);
        if (_backdrop.isValid()) painter.fillRect(rect(), _backdrop);
        if (glyphs) {
            drawFrame(&painter);
            glyphs->draw(painter, text());
            return;
        }
    }
    QLabel::paintEvent(event);
}

bool ReadoutLabel::replays_text() const {
    if (_paints_as_plain_label()) return false;
    const auto found = _replays.constFind(digit_shape(text()));
    return found != _replays.constEnd() && *found;
}

bool ReadoutLabel::_paints_as_plain_label() const {
    // A label selectable by mouse draws its text through a text document, which the replay is
    // checked against; a selection, or a cursor that keyboard or editing may show, is drawn
    // only there. Links need rich text. A mnemonic (a buddy's shortcut) changes what is drawn.
    const Qt::TextInteractionFlags beyond_mouse_selection =
        Qt::TextSelectableByKeyboard | Qt::TextEditable;
    const bool selectable = textInteractionFlags() & Qt::TextSelectableByMouse;
    return text().isEmpty() || (textInteractionFlags() & beyond_mouse_selection) ||
           (selectable && (hasSelectedText() || wordWrap())) || movie() || buddy() ||
           textFormat() == Qt::RichText ||
           (textFormat() == Qt::AutoText && Qt::mightBeRichText(text()));
}

const ReadoutGlyphs* ReadoutLabel::_replay_for_text() {
    if (!_replay_shapes.still_valid(*this)) {
        _replays.clear();
        if (!_replay_shapes.tabular_digits()) return nullptr;
    }
    if (_paints_as_plain_label()) return nullptr;
    const auto found = _replays.constFind(digit_shape(text()));
    if (found != _replays.constEnd()) return found->get();
    // Captured after this paint, which a plain label's paint serves meanwhile.
    if (!_capture_posted) {
        _capture_posted = true;
        QTimer::singleShot(0, this, &ReadoutLabel::_capture_replay);
    }
    return nullptr;
}

void ReadoutLabel::_capture_replay() {
    _capture_posted = false;
    // Rendering a hidden widget lays its hidden ancestors out as if they were shown; the next
    // paint asks again.
    if (!isVisible()) return;
    if (!_replay_shapes.still_valid(*this)) {
        _replays.clear();
        if (!_replay_shapes.tabular_digits()) return;
    }
    if (_paints_as_plain_label()) return;
    const QString shape = digit_shape(text());
    if (_replays.contains(shape)) return;

    // The label painted into an image as it paints itself on screen, backdrop and frame
    // included, either as a plain label or as a selectable one through its text document.
    const auto drawn = [this](Painting painting, const ReadoutGlyphs* trial) {
        QImage image = widget_image(*this, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        _painting = painting;
        _trial = trial;
        render(&image, QPoint(), QRegion(), RenderFlags());
        _painting = Painting::Usual;
        _trial = nullptr;
        return image;
    };
    const auto as_label = [this](QPainter& painter) {
        _painting = Painting::AsLabel;
        render(&painter, QPoint(), QRegion(), RenderFlags());
        _painting = Painting::Usual;
    };
    std::optional<ReadoutGlyphs> glyphs = ReadoutGlyphs::capture(*this, as_label, text());
    Replay replay;
    if (glyphs && drawn(Painting::AsLabel, nullptr) == drawn(Painting::Trial, &*glyphs)) {
        replay = std::make_shared<const ReadoutGlyphs>(std::move(*glyphs));
    }
    if (_replays.size() >= MAX_REPLAYS) _replays.erase(_replays.begin());
    _replays.insert(shape, replay);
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
