#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <memory>

#include "reviewed_recording.h"
#include "session_log_reader.h"

class QThread;

// Loads a recording for review on a thread of its own: reads and checks the file, prepares its
// gaps, time axis and pyramids, and reads the session log beside it when there is one. The
// thread touches nothing but the task's own state; the result is taken on the owner's thread
// once finished() has been emitted. Destroying the task cancels a load and waits for it.
class RecordingLoadTask : public QObject {
    Q_OBJECT
public:
    struct Result {
        // Set when the file loaded.
        std::unique_ptr<ReviewedRecording> recording;
        // Why the file was refused; empty when it loaded.
        QString error;
        // What the user should know about a file that loaded (a cut last line); or empty.
        QString warning;
        bool cancelled = false;
        // The session log beside the recording, when there is one.
        bool session_log_found = false;
        SessionLogRead session_log;
    };

    explicit RecordingLoadTask(QObject* parent = nullptr);
    ~RecordingLoadTask() override;

    // Starts loading; once per task.
    void start(const QString& path);
    // Asks the load to stop at its next chunk; finished() follows with a cancelled result.
    void cancel();
    bool running() const;
    // The outcome, once finished() was emitted; moves it out.
    Result take_result();

signals:
    // Fraction of the file read, from the loading thread (delivered queued).
    void progressed(double fraction);
    void finished();

private:
    struct Shared;
    std::shared_ptr<Shared> _shared;
    QThread* _thread = nullptr;
};
