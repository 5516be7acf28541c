/*
 * Accepts local files dragged onto a window and passes each dropped one to a callback. The
 * constructor turns on drops for the window and installs this object as its event filter. The
 * filter consumes drags and drops that carry local files and leaves other events to the window.
 */
#include "recording_drop.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

QStringList dropped_files(const QMimeData* data) {
    QStringList files;
    if (!data || !data->hasUrls()) return files;
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile()) files << url.toLocalFile();
    }
    return files;
}

RecordingDropTarget::RecordingDropTarget(QWidget* window,
                                         std::function<void(const QString& path)> open)
    : QObject(window), _open(std::move(open)) {
    window->setAcceptDrops(true);
    window->installEventFilter(this);
}

bool RecordingDropTarget::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove) {
        // Enter and move events both derive from QDropEvent, so one cast serves both.
        auto* drag = static_cast<QDropEvent*>(event);
        if (!dropped_files(drag->mimeData()).isEmpty()) {
            drag->acceptProposedAction();
            return true;
        }
    } else if (event->type() == QEvent::Drop) {
        auto* drop = static_cast<QDropEvent*>(event);
        const QStringList files = dropped_files(drop->mimeData());
        if (!files.isEmpty()) {
            drop->acceptProposedAction();
            // Each file in a window of its own; one that is no recording says so in its window.
            for (const QString& file : files) _open(file);
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}
