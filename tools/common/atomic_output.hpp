// A file that appears whole or not at all: written under a temporary name in the target's folder
// and renamed over the target only when complete, so a failed or interrupted run keeps an
// existing file and leaves no partial one. The tools' WAV, state and PNG outputs all use it.
//
// What the target names decides how it is written:
//   - a symbolic link is followed to the end of its chain, to a file that may not exist yet; the
//     file it leads to is replaced and the link stays;
//   - a regular file, or a name not yet taken, gets the temporary file and the rename;
//   - anything else that is not a directory (a device, a FIFO, a socket) is written directly and
//     never renamed or replaced. Where it cannot seek (a FIFO), the bytes are gathered in an
//     unnamed temporary file and sent to it whole by commit(), so that seeking writers (a WAV
//     header is rewritten at the end) work there too.
#pragma once

#include <string>
#include <string_view>

namespace kantorel::tools {

class AtomicOutput {
public:
    AtomicOutput() = default;
    AtomicOutput(const AtomicOutput&) = delete;
    AtomicOutput& operator=(const AtomicOutput&) = delete;
    // Removes the temporary file unless commit() succeeded.
    ~AtomicOutput();

    // Opens the output for target (see above). Fails, with an error naming target, when target
    // is a directory, its folder cannot be written, or a device cannot be opened for writing.
    bool open(const std::string& target, std::string& error);

    // The descriptor to write to, for writers that take one (libsndfile); -1 when not open.
    int fd() const { return fd_; }

    bool write(std::string_view bytes, std::string& error);

    // Flushes the temporary file to disk and renames it over the file the target leads to; or,
    // for a device or a FIFO, sends what was gathered and closes it.
    bool commit(std::string& error);

private:
    std::string failure(int errorNumber) const;
    bool openTemporaryBeside(const std::string& path, std::string& error);
    bool openDirectly(std::string& error);
    bool commitDirectly(std::string& error);

    std::string target_;       // as the user named it, for messages
    std::string destination_;  // what the rename replaces: target_ with its links followed
    std::string temporary_;    // the named temporary file beside destination_; empty when none
    int fd_ = -1;              // where the writers write: temporary, spool or the device
    int deviceFd_ = -1;        // a device or FIFO that a spool is sent to at commit; else -1
};

// Whether two paths name one file, compared as files and not as spellings: the same device and
// inode when both exist (symlinks, hard links, "./" and ".." all count), else the same canonical
// folder and name once symbolic links are followed, so a link and the name it leads to are one
// file before that file exists. A path that exists and one that does not are never the same file.
bool namesSameFile(const std::string& first, const std::string& second);

}  // namespace kantorel::tools
