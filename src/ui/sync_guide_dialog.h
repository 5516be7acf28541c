#pragma once

#include <QDialog>

class QTextBrowser;

// Modal, read-only guide to wiring and syncing two sensors through their SCBs.
class SyncGuideDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int MINIMUM_WIDTH = 700;
    static constexpr int MINIMUM_HEIGHT = 520;
    static constexpr int INITIAL_WIDTH = 820;
    static constexpr int INITIAL_HEIGHT = 620;
    // The sensor maker's online guide to syncing two sensors; set by the build.
    static const char SYNC_GUIDE_URL[];

    explicit SyncGuideDialog(QWidget* parent = nullptr);

    QTextBrowser* guide_browser = nullptr;
};
