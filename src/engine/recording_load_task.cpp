/*
 * Runs read_recording() on a worker thread and passes the outcome back through Shared, which both
 * the task and the worker's function hold. The cancel flag is the one part used from both sides
 * during the load; the progress callback polls it, and its false return stops the reading.
 */
#include "recording_load_task.h"

#include <QFileInfo>
#include <QThread>

#include "session_log.h"

struct RecordingLoadTask::Shared {
    std::atomic<bool> cancel{false};
    // Written by the loading thread only, read after it has finished.
    Result result;
};

RecordingLoadTask::RecordingLoadTask(QObject* parent)
    : QObject(parent), _shared(std::make_shared<Shared>()) {}

RecordingLoadTask::~RecordingLoadTask() {
    // The worker emits progressed() through this object, so the task must not go away before the
    // thread has ended.
    if (_thread == nullptr) return;
    cancel();
    _thread->wait();
}

void RecordingLoadTask::start(const QString& path) {
    if (_thread != nullptr) return;
    std::shared_ptr<Shared> shared = _shared;
    _thread = QThread::create([this, shared, path] {
        RecordingLoad load = read_recording(path, [this, shared](double fraction) {
            emit progressed(fraction);
            return !shared->cancel.load();
        });
        Result& result = shared->result;
        result.error = load.error;
        result.warning = load.warning;
        result.cancelled = load.cancelled;
        if (!load.recording || shared->cancel.load()) {
            result.cancelled = result.cancelled || shared->cancel.load();
            return;
        }
        result.recording = std::make_unique<ReviewedRecording>(std::move(*load.recording));
        const QString log_path = SessionLog::path_for(path);
        if (QFileInfo(log_path).isFile()) {
            result.session_log_found = true;
            result.session_log = read_session_log(log_path);
        }
        // A cancel that arrives while the session log is read still discards the finished
        // recording.
        if (shared->cancel.load()) {
            result.recording.reset();
            result.cancelled = true;
        }
    });
    _thread->setParent(this);
    connect(_thread, &QThread::finished, this, &RecordingLoadTask::finished);
    _thread->start();
}

void RecordingLoadTask::cancel() { _shared->cancel.store(true); }

bool RecordingLoadTask::running() const { return _thread != nullptr && _thread->isRunning(); }

// Gives an empty result while the thread runs; a second call finds the recording already moved
// out.
RecordingLoadTask::Result RecordingLoadTask::take_result() {
    if (running()) return {};
    return std::move(_shared->result);
}
