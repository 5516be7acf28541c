#pragma once

#include <QDialog>
#include <QString>

// The program's name and version, and the versions of the libraries this build runs with.
class AboutDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int SUMMARY_WIDTH = 380;

    explicit AboutDialog(QWidget* parent = nullptr);

    // "5.15.8" when built and run with the same Qt, else "5.15.10 (built with 5.15.8)".
    static QString qt_version_text();
    static QString qcustomplot_version_text();

    // The versions as shown, one line each: "Qt 5.15.8".
    const QString& versions_text() const { return _versions_text; }

private:
    QString _versions_text;
};
