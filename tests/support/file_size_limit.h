#pragma once

#include <QtGlobal>

#ifdef Q_OS_UNIX
#include <sys/resource.h>

#include <csignal>

// Caps the size of files this process may write, as a full disk would, and lifts the cap again
// when it goes out of scope. Both the cap and the disposition of SIGXFSZ pass to a child
// started meanwhile.
class FileSizeLimit {
public:
    enum class Signal {
        // Writes past the cap fail with EFBIG instead of raising SIGXFSZ.
        ignored,
        // SIGXFSZ ends the process, as in a shell's ulimit -f: a program started under this
        // cap must ignore the signal itself to see EFBIG.
        default_action,
    };

    explicit FileSizeLimit(rlim_t bytes, Signal signal = Signal::ignored) {
        getrlimit(RLIMIT_FSIZE, &_saved);
        _saved_handler = std::signal(SIGXFSZ, signal == Signal::ignored ? SIG_IGN : SIG_DFL);
        rlimit limit = _saved;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &_saved);
        std::signal(SIGXFSZ, _saved_handler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit _saved{};
    void (*_saved_handler)(int) = SIG_DFL;
};
#endif
