#include "path_label.h"

#include <QFontMetrics>
#include <QPainter>
#include <QStyle>
#include <algorithm>

namespace path_label {

namespace {

const QString ELLIPSIS = QString(QChar(0x2026));

int last_separator(const QString& path) {
    return std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
}

}  // namespace

QString elide_folder(const QString& prefix, const QString& path, int max_width,
                     const std::function<int(const QString&)>& width_of) {
    const QString whole = prefix + path;
    const int separator = last_separator(path);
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

QString PathLabel::displayed_text() const {
    const QFontMetrics metrics = fontMetrics();
    return path_label::elide_folder(
        _prefix, _path, contentsRect().width(),
        [&metrics](const QString& text) { return metrics.horizontalAdvance(text); });
}

QSize PathLabel::minimumSizeHint() const {
    // Room for the prefix and the whole file name; only the folder gives way.
    const QMargins margins = contentsMargins();
    const QString least = path_label::elide_folder(_prefix, _path, 0,
                                                   [](const QString& text) { return text.size(); });
    const int width = fontMetrics().horizontalAdvance(least) + margins.left() + margins.right();
    return {width, QLabel::minimumSizeHint().height()};
}

void PathLabel::paintEvent(QPaintEvent* event) {
    // The frame and the style sheet's background and border, then the text, cut to fit.
    QFrame::paintEvent(event);
    QPainter painter(this);
    style()->drawItemText(&painter, contentsRect(), int(alignment()), palette(), isEnabled(),
                          displayed_text(), foregroundRole());
}
