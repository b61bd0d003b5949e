// The temporary file lives in the target's own folder, so the final rename never crosses a file
// system and is atomic.
#include "atomic_output.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace kantorel::tools {

namespace {

std::string directoryOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string baseNameOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

struct FileIdentity {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    std::string canonicalPath;  // for a file not yet there: its folder's real path and its name
};

FileIdentity identify(const std::string& path) {
    FileIdentity identity;
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0) {
        identity.exists = true;
        identity.device = status.st_dev;
        identity.inode = status.st_ino;
        return identity;
    }
    char* folder = ::realpath(directoryOf(path).c_str(), nullptr);
    // A folder that cannot be resolved fails later, when the output is opened; until then the
    // path stands for itself.
    identity.canonicalPath =
        folder != nullptr ? std::string(folder) + "/" + baseNameOf(path) : path;
    std::free(folder);
    return identity;
}

}  // namespace

bool namesSameFile(const std::string& first, const std::string& second) {
    const FileIdentity a = identify(first);
    const FileIdentity b = identify(second);
    if (a.exists != b.exists) return false;
    if (a.exists) return a.device == b.device && a.inode == b.inode;
    return a.canonicalPath == b.canonicalPath;
}

AtomicOutput::~AtomicOutput() {
    if (fd_ >= 0) ::close(fd_);
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

std::string AtomicOutput::failure(int errorNumber) const {
    return "cannot write '" + target_ + "': " + std::strerror(errorNumber);
}

bool AtomicOutput::open(const std::string& target, std::string& error) {
    target_ = target;
    struct stat status {};
    if (::stat(target.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
        error = "cannot write '" + target + "': it is a directory";
        return false;
    }
    const std::string pattern = directoryOf(target) + "/." + baseNameOf(target) + ".partial-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    fd_ = ::mkstemp(name.data());
    if (fd_ < 0) {
        error = failure(errno);
        return false;
    }
    temporary_ = name.data();
    // mkstemp makes the file private; the result gets the usual mode for a new file.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd_, 0666 & ~mask);
    return true;
}

bool AtomicOutput::write(std::string_view bytes, std::string& error) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
            error = failure(errno);
            return false;
        }
        done += static_cast<size_t>(wrote);
    }
    return true;
}

bool AtomicOutput::commit(std::string& error) {
    const bool synced = fd_ >= 0 && ::fsync(fd_) == 0;
    const int syncErrno = fd_ >= 0 ? errno : EBADF;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!synced) {
        error = failure(syncErrno);
        return false;
    }
    if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
        error = failure(errno);
        return false;
    }
    temporary_.clear();
    return true;
}

}  // namespace kantorel::tools
