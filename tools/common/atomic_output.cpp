// The temporary file lives in the target's own folder, so the final rename never crosses a file
// system and is atomic.
#include "atomic_output.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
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

// The name a chain of symbolic links ends at, which need not exist; the path itself when it is
// not a link. A relative link is read from its own folder. After as many links as the kernel
// follows in one path, the chain counts as a loop and the last name is returned: opening it
// then fails with the kernel's own ELOOP.
std::string followLinks(const std::string& path) {
    constexpr int kMostLinks = 40;
    std::string current = path;
    for (int hop = 0; hop < kMostLinks; ++hop) {
        struct stat status {};
        if (::lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) break;
        std::vector<char> target(PATH_MAX);
        const ssize_t length = ::readlink(current.c_str(), target.data(), target.size());
        if (length <= 0 || static_cast<size_t>(length) >= target.size()) break;
        const std::string next(target.data(), static_cast<size_t>(length));
        current = next[0] == '/' ? next : directoryOf(current) + "/" + next;
    }
    return current;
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
    // A name not there yet stands for the file its links lead to.
    const std::string destination = followLinks(path);
    char* folder = ::realpath(directoryOf(destination).c_str(), nullptr);
    // A folder that cannot be resolved fails later, when the output is opened; until then the
    // path stands for itself.
    identity.canonicalPath =
        folder != nullptr ? std::string(folder) + "/" + baseNameOf(destination) : destination;
    std::free(folder);
    return identity;
}

// Writes every byte, going on after interruptions; false with errno set on a failure.
bool writeAll(int descriptor, const char* bytes, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t wrote = ::write(descriptor, bytes + done, size - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
            if (wrote == 0) errno = EIO;
            return false;
        }
        done += static_cast<size_t>(wrote);
    }
    return true;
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
    for (const int descriptor : {fd_, deviceFd_})
        if (descriptor >= 0) ::close(descriptor);
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

std::string AtomicOutput::failure(int errorNumber) const {
    return "cannot write '" + target_ + "': " + std::strerror(errorNumber);
}

bool AtomicOutput::open(const std::string& target, std::string& error) {
    target_ = target;
    struct stat status {};
    if (::stat(target.c_str(), &status) == 0) {
        if (S_ISDIR(status.st_mode)) {
            error = "cannot write '" + target + "': it is a directory";
            return false;
        }
        if (!S_ISREG(status.st_mode)) return openDirectly(error);
    }
    destination_ = followLinks(target);
    return openTemporaryBeside(destination_, error);
}

bool AtomicOutput::openTemporaryBeside(const std::string& path, std::string& error) {
    // ".NAME.partial-XXXXXX" adds 16 bytes to the name; where that would pass the file system's
    // limit, the name is shortened, between two UTF-8 characters. mkstemp keeps it unique.
    constexpr size_t kAddedBytes = 16;
    const std::string folder = directoryOf(path);
    std::string name = baseNameOf(path);
    const long nameMax = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    const size_t limit =
        nameMax > static_cast<long>(kAddedBytes) ? static_cast<size_t>(nameMax) : size_t{NAME_MAX};
    if (name.size() + kAddedBytes > limit) {
        size_t keep = limit - kAddedBytes;
        while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
        name.resize(keep);
    }
    const std::string pattern = folder + "/." + name + ".partial-XXXXXX";
    std::vector<char> temporary(pattern.begin(), pattern.end());
    temporary.push_back('\0');
    fd_ = ::mkstemp(temporary.data());
    if (fd_ < 0) {
        error = failure(errno);
        return false;
    }
    temporary_ = temporary.data();
    // mkstemp makes the file private; the result gets the usual mode for a new file.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd_, 0666 & ~mask);
    return true;
}

bool AtomicOutput::openDirectly(std::string& error) {
    const int device = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (device < 0) {
        error = failure(errno);
        return false;
    }
    if (::lseek(device, 0, SEEK_CUR) >= 0) {
        fd_ = device;
        return true;
    }
    // A FIFO: the bytes wait in an unnamed temporary file until commit.
    const char* folder = std::getenv("TMPDIR");
    std::string pattern = std::string(folder != nullptr && folder[0] == '/' ? folder : "/tmp") +
                          "/kantorel-output-XXXXXX";
    fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd_ < 0) {
        error = failure(errno);
        ::close(device);
        return false;
    }
    ::unlink(pattern.c_str());
    deviceFd_ = device;
    return true;
}

bool AtomicOutput::write(std::string_view bytes, std::string& error) {
    if (!writeAll(fd_, bytes.data(), bytes.size())) {
        error = failure(errno);
        return false;
    }
    return true;
}

bool AtomicOutput::commit(std::string& error) {
    if (temporary_.empty()) return commitDirectly(error);
    const bool synced = fd_ >= 0 && ::fsync(fd_) == 0;
    const int syncErrno = fd_ >= 0 ? errno : EBADF;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!synced) {
        error = failure(syncErrno);
        return false;
    }
    if (std::rename(temporary_.c_str(), destination_.c_str()) != 0) {
        error = failure(errno);
        return false;
    }
    temporary_.clear();
    return true;
}

bool AtomicOutput::commitDirectly(std::string& error) {
    int problem = fd_ < 0 ? EBADF : 0;
    if (problem == 0 && deviceFd_ >= 0) {
        // Send the gathered bytes, from the start, whatever the writer left the offset at.
        char buffer[65536];
        if (::lseek(fd_, 0, SEEK_SET) != 0) problem = errno;
        while (problem == 0) {
            const ssize_t got = ::read(fd_, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) problem = errno;
            if (got <= 0) break;
            if (!writeAll(deviceFd_, buffer, static_cast<size_t>(got))) problem = errno;
        }
        ::close(fd_);
        fd_ = deviceFd_;
        deviceFd_ = -1;
    }
    // A device that keeps no data (a character device, a FIFO) cannot be synced, which is no
    // failure; anything else that fails to sync or close is.
    if (problem == 0 && ::fsync(fd_) != 0 && errno != EINVAL && errno != EROFS) problem = errno;
    if (fd_ >= 0 && ::close(fd_) != 0 && problem == 0 && errno != EINTR) problem = errno;
    fd_ = -1;
    if (problem != 0) {
        error = failure(problem);
        return false;
    }
    return true;
}

}  // namespace kantorel::tools
