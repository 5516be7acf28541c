#include "path_label.h"

#include <QFontMetrics>
#include <QMetaObject>
#include <QPainter>
#include <QStyle>
#include <algorithm>

namespace path_label {

namespace {

const QString ELLIPSIS = QString(QChar(0x2026));

}  // namespace

int last_separator_index(const QString& path) {
    return std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
}

QString elide_folder(const QString& prefix, const QString& path, int max_width,
                     const std::function<int(const QString&)>& width_of) {
    const QString whole = prefix + path;
    const int separator = last_separator_index(path);
    if (separator <= 0 || width_of(whole) <= max_width) {
        return whole;
    }
    const QString folder = path.left(separator);
    const QString name = path.mid(separator);  // the separator and the file name
    // Keeps `kept` characters of the folder, the larger half from its start.
    const auto shortened = [&](int kept) {
        return prefix + folder.left((kept + 1) / 2) + ELLIPSIS + folder.right(kept / 2) + name;
    };
    // The most characters that still fit; widths grow with every character kept.
    int fits = 0;
    int too_many = folder.size();
    while (too_many - fits > 1) {
        const int middle = (fits + too_many) / 2;
        if (width_of(shortened(middle)) <= max_width) {
            fits = middle;
        } else {
            too_many = middle;
        }
    }
    return shortened(fits);
}

}  // namespace path_label

PathLabel::PathLabel(QWidget* parent) : QLabel(parent) {}

void PathLabel::set_path(const QString& prefix, const QString& path) {
    _prefix = prefix;
    _path = path;
    setText(prefix + path);
}

void PathLabel::set_file_name_on_own_line(bool allowed) {
    _own_line_allowed = allowed;
    updateGeometry();
}

bool PathLabel::_two_lines(int width) const {
    if (!_own_line_allowed || path_label::last_separator_index(_path) <= 0) return false;
    const QFontMetrics metrics = fontMetrics();
    const QString least = path_label::elide_folder(
        _prefix, _path, 0,
        [&metrics](const QString& text) { return metrics.horizontalAdvance(text); });
    return metrics.horizontalAdvance(least) > width;
}

int PathLabel::_height(int lines) const {
    const QMargins margins = contentsMargins();
    return lines * fontMetrics().lineSpacing() + margins.top() + margins.bottom();
}

QString PathLabel::displayed_text() const {
    const QFontMetrics metrics = fontMetrics();
    const auto width_of = [&metrics](const QString& text) {
        return metrics.horizontalAdvance(text);
    };
    const int width = contentsRect().width();
    if (_two_lines(width)) {
        // The folder, shortened in its middle, after the prefix; the file name below.
        const int separator = path_label::last_separator_index(_path);
        return path_label::elide_folder(_prefix, _path.left(separator + 1), width, width_of) +
               QLatin1Char('\n') + _path.mid(separator + 1);
    }
    return path_label::elide_folder(_prefix, _path, width, width_of);
}

QSize PathLabel::sizeHint() const {
    const QSize hint = QLabel::sizeHint();
    if (!_own_line_allowed) return hint;
    return {hint.width(),
            std::max(hint.height(), _height(_two_lines(contentsRect().width()) ? 2 : 1))};
}

QSize PathLabel::minimumSizeHint() const {
    // Room for the prefix and the whole file name; only the folder gives way.
    const QMargins margins = contentsMargins();
    const QFontMetrics metrics = fontMetrics();
    if (_own_line_allowed && path_label::last_separator_index(_path) > 0) {
        const int separator = path_label::last_separator_index(_path);
        const int width = std::max(
            metrics.horizontalAdvance(_prefix + QString(QChar(0x2026)) + _path.mid(separator, 1)),
            metrics.horizontalAdvance(_path.mid(separator + 1)));
        return {width + margins.left() + margins.right(),
                _height(_two_lines(contentsRect().width()) ? 2 : 1)};
    }
    const QString least = path_label::elide_folder(_prefix, _path, 0,
                                                   [](const QString& text) { return text.size(); });
    const int width = metrics.horizontalAdvance(least) + margins.left() + margins.right();
    return {width, QLabel::minimumSizeHint().height()};
}

void PathLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    const bool two_lines = _two_lines(contentsRect().width());
    if (two_lines == _laid_out_two_lines) return;
    _laid_out_two_lines = two_lines;
    // The layout that gave the new width is still at work: ask for the new height after it.
    QMetaObject::invokeMethod(
        this, [this] { updateGeometry(); }, Qt::QueuedConnection);
}

void PathLabel::paintEvent(QPaintEvent* event) {
    // The frame and the style sheet's background and border, then the text, cut to fit.
    QFrame::paintEvent(event);
    QPainter painter(this);
    style()->drawItemText(&painter, contentsRect(), int(alignment()), palette(), isEnabled(),
                          displayed_text(), foregroundRole());
}
