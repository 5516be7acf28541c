#pragma once

#include <QLabel>
#include <QString>
#include <functional>

namespace path_label {

// "{prefix}{path}" cut to max_width as width_of measures it. When the whole text is too wide,
// characters are taken out of the middle of the folder and replaced by "…", so that both ends
// of the folder stay in view; the prefix, the separator before the file name and the file name
// itself are never cut, even when they alone are wider.
QString elide_folder(const QString& prefix, const QString& path, int max_width,
                     const std::function<int(const QString&)>& width_of);

// Index of the last folder separator ('/' or '\\') in path, or -1.
int last_separator_index(const QString& path);

}  // namespace path_label

// A single-line label for a file path after a fixed prefix: a folder too long for the label is
// shortened in its middle, the file name is always shown whole. text() is the whole text.
class PathLabel : public QLabel {
    Q_OBJECT
public:
    explicit PathLabel(QWidget* parent = nullptr);

    void set_path(const QString& prefix, const QString& path);
    QString path() const { return _path; }
    // Where the prefix, "…" and the file name do not fit on one line, the file name goes onto a
    // line of its own instead of the label asking for more width. Off unless set.
    void set_file_name_on_own_line(bool allowed);
    // The text as painted at the present width (lines separated by "\n").
    QString displayed_text() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Whether the text takes two lines at the given contents width.
    bool _two_lines(int width) const;
    int _height(int lines) const;

    QString _prefix;
    QString _path;
    bool _own_line_allowed = false;
    bool _laid_out_two_lines = false;
};
