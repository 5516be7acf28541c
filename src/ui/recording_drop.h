#pragma once

#include <QObject>
#include <QStringList>
#include <functional>

class QEvent;
class QMimeData;

// The local files a drag carries, in its order; web addresses and other data are left out.
QStringList dropped_files(const QMimeData* data);

// Lets a window take recordings dropped on it: a drag that carries local files is accepted, and
// the drop hands them to open, which opens each for review. Installed on the window as an event
// filter, so the window itself needs no drag handlers.
class RecordingDropTarget : public QObject {
    Q_OBJECT
public:
    RecordingDropTarget(QWidget* window, std::function<void(const QString& path)> open);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void(const QString& path)> _open;
};
