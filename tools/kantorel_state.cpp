/*
 * Keeps the standalone program's plug-in settings in a file and reports every problem as a
 * sentence for the user; an empty string means success. The default path comes from
 * XDG_CONFIG_HOME or HOME, and missing folders are created as mkdir -p would. Loading reads at
 * most about one megabyte and hands the bytes to readStateChunk. On any failure it resets the
 * saved parameters to their defaults and renames the file to '.bad'. Saving writes the whole chunk
 * through AtomicOutput.
 */
#include "kantorel_state.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "common/atomic_output.hpp"
#include "state_chunk.hpp"

namespace kantorel::standalone {

namespace {

// A saved state is a few hundred bytes; anything far larger is not one.
constexpr size_t kMaxStateFileBytes = 1024 * 1024;

// A client name as part of a file name: '/' cannot be one, and '%' is escaped so that no two
// names share a file.
std::string fileNameOf(const std::string& clientName) {
    // For example, 'a/b%c' becomes 'a%2Fb%25c'. Because '%' is escaped as well, a name containing
    // a literal '%2F' cannot collide with one containing '/'.
    std::string name;
    for (const char letter : clientName) {
        if (letter == '/')
            name += "%2F";
        else if (letter == '%')
            name += "%25";
        else
            name += letter;
    }
    return name;
}

// For example, '/x' gives '/', a bare 'state' gives '.', and '/home/u/.config/kantorel/state'
// gives '/home/u/.config/kantorel'.
std::string folderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Creates `folder` and the folders above it that are missing, as mkdir -p would; the reason it
// cannot, naming the folder that failed, or empty.
std::string makeFolders(const std::string& folder) {
    // The search starts at index 1 so that a leading '/' does not produce an empty first part;
    // '/a/b' tries '/a' and then '/a/b'. EEXIST is accepted, and stat then confirms that the
    // existing entry is a folder and not a file.
    for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string part = slash == std::string::npos ? folder : folder.substr(0, slash);
        if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
            return "cannot create the folder '" + part + "': " + std::strerror(errno);
        struct stat status {};
        if (::stat(part.c_str(), &status) != 0)
            return "cannot create the folder '" + part + "': " + std::strerror(errno);
        if (!S_ISDIR(status.st_mode))
            return "cannot create the folder '" + part + "': " + std::strerror(ENOTDIR);
        if (slash == std::string::npos) return {};
    }
}

// Resets only the parameters that isSavedParameter selects; all others keep their current values.
void applyDefaults(kit::PluginInstance& instance) {
    for (uint32_t index = 0; index < instance.parameterCount(); ++index) {
        const kit::Parameter& parameter = instance.parameter(index);
        if (kit::isSavedParameter(parameter))
            instance.setParameterValue(index, parameter.ranges.def);
    }
}

}  // namespace

// XDG_CONFIG_HOME is used only when it is an absolute path; otherwise HOME/.config is used. With
// neither set, the empty result is later reported by stateFolderProblem. The client named Kantorel
// gets 'state', and any other client gets 'state-' followed by its escaped name.
std::string defaultStatePath(const std::string& clientName) {
    std::string folder;
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    if (config != nullptr && config[0] == '/')
        folder = std::string(config) + "/kantorel/";
    else if (home != nullptr && home[0] != '\0')
        folder = std::string(home) + "/.config/kantorel/";
    else
        return {};
    return folder + (clientName == "Kantorel" ? "state" : "state-" + fileNameOf(clientName));
}

std::string stateFileProblem(const std::string& path) {
    struct stat status {};
    // A path that does not exist yet, or one that is a regular file, is no problem. Anything else
    // that exists there, such as a directory, is reported.
    if (::stat(path.c_str(), &status) != 0 || S_ISREG(status.st_mode)) return {};
    return "cannot keep the settings in '" + path +
           "': " + (S_ISDIR(status.st_mode) ? "it is a directory" : "it is not a regular file");
}

std::string stateFolderProblem(const std::string& path) {
    if (path.empty())
        return "neither HOME nor XDG_CONFIG_HOME is set, so the settings will not be kept "
               "(--state FILE keeps them in FILE)";
    const std::string folder = folderOf(path);
    std::string problem = makeFolders(folder);
    // Checks both write and search permission, because the state file must be created inside the
    // folder.
    if (problem.empty() && ::access(folder.c_str(), W_OK | X_OK) != 0)
        problem = "cannot write in the folder '" + folder + "': " + std::strerror(errno);
    return problem.empty() ? problem : "the settings will not be kept: " + problem;
}

std::string loadState(kit::PluginInstance& instance, const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        // A missing file or folder is treated as a first run, not as an error.
        if (errno == ENOENT || errno == ENOTDIR) return {};
        return "cannot read the saved state '" + path + "': " + std::strerror(errno) +
               "; starting with the default settings";
    }
    std::string bytes;
    // Reads in 4096-byte pieces and stops once more than kMaxStateFileBytes have arrived, so an
    // oversized file is recognised without reading all of it. The gcount test keeps the short
    // final piece whose read sets failbit.
    char buffer[4096];
    while (bytes.size() <= kMaxStateFileBytes &&
           (file.read(buffer, sizeof buffer) || file.gcount() > 0))
        bytes.append(buffer, static_cast<size_t>(file.gcount()));
    std::string problem;
    if (file.bad()) {
        problem = "it cannot be read";
    } else if (bytes.size() > kMaxStateFileBytes) {
        problem = "it is too large to be a saved state";
    } else {
        const kit::StateChunkResult read = kit::readStateChunk(instance, bytes);
        if (read.ok()) return {};
        problem = read.message;
    }
    // Defaults are applied so the instance is in a known state whatever the failed read left
    // behind.
    applyDefaults(instance);
    const std::string aside = path + ".bad";
    std::string kept = "the damaged file kept as '" + aside + "'";
    // Renaming the damaged file keeps it for inspection and out of the way of the next save. If
    // the rename fails, the message says the file was left in place.
    if (std::rename(path.c_str(), aside.c_str()) != 0)
        kept = "the damaged file left in place (it cannot be renamed to '" + aside +
               "': " + std::strerror(errno) + ")";
    return "the saved state '" + path + "' is damaged (" + problem +
           "); starting with the default settings, " + kept;
}

std::string saveState(const kit::PluginInstance& instance, const std::string& path) {
    // The folders may have gone since the start; the reason is the write's own.
    makeFolders(folderOf(path));
    kantorel::tools::AtomicOutput output;
    std::string error;
    // The chain stops at the first step that fails, and that step's message is left in error.
    if (output.open(path, error) && output.write(kit::writeStateChunk(instance), error) &&
        output.commit(error))
        return {};
    return "cannot save the settings: " + error;
}

}  // namespace kantorel::standalone
