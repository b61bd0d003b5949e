// A file that appears whole or not at all: written under a temporary name in the target's folder
// and renamed over the target only when complete, so a failed or interrupted run keeps an
// existing file and leaves no partial one. The tools' WAV, state and PNG outputs all use it.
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

    // Creates the temporary file ".NAME.partial-XXXXXX" beside target. Fails, with an error
    // naming target, when target is a directory or its folder cannot be written.
    bool open(const std::string& target, std::string& error);

    // The temporary file's descriptor, for writers that take one (libsndfile); -1 when not open.
    int fd() const { return fd_; }

    bool write(std::string_view bytes, std::string& error);

    // Flushes the temporary file to disk and renames it over the target.
    bool commit(std::string& error);

private:
    std::string failure(int errorNumber) const;

    std::string target_;
    std::string temporary_;
    int fd_ = -1;
};

// Whether two paths name one file, compared as files and not as spellings: the same device and
// inode when both exist (symlinks, hard links, "./" and ".." all count), else the same canonical
// folder and name. A path that exists and one that does not are never the same file.
bool namesSameFile(const std::string& first, const std::string& second);

}  // namespace kantorel::tools
