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

}  // namespace path_label

// A single-line label for a file path after a fixed prefix: a folder too long for the label is
// shortened in its middle, the file name is always shown whole. text() is the whole text.
class PathLabel : public QLabel {
    Q_OBJECT
public:
    explicit PathLabel(QWidget* parent = nullptr);

    void set_path(const QString& prefix, const QString& path);
    QString path() const { return _path; }
    // The text as painted at the present width.
    QString displayed_text() const;

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString _prefix;
    QString _path;
};
