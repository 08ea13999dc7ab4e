/*
 * Opens, reads, appends to, measures and deletes files for scripts, by a path the user chose or a
 * relative one under the hub's directory. All but deletion go through openChecked, which clears
 * the refusal flag, opens a chosen path directly or has openParent walk a relative one, and then
 * checks what it opened. deleteFile opens no file, so it picks between the two routes itself.
 * refuse sets the flag that lastRefused reports, and the next operation clears it, so it must be
 * read in between.
 */
#include "admin/AdminFileAccess.h"

#include <wx/log.h>
#include <wx/stdpaths.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {

bool safeNameChar(wxUint32 c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
}

// Splits a relative path into its components; false for an empty path, a
// leading "/", or an empty, "." or ".." component.
bool splitRelative(const std::string& path, std::vector<std::string>& parts) {
    if (path.empty() || path[0] == '/')
        return false;
    size_t start = 0;
    for (;;) {
        const size_t slash = path.find('/', start);
        const std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        // An input such as "a//b" or "a/" has an empty component and fails here, with parts
        // perhaps already holding the earlier ones.
        if (part.empty() || part == "." || part == "..")
            return false;
        parts.push_back(part);
        if (slash == std::string::npos)
            return true;
        start = slash + 1;
    }
}

// Looks at the entry itself, not its target. A failed lookup overwrites errno, so callers save
// theirs first.
bool isSymlinkAt(int dir, const std::string& name) {
    struct stat st;
    return fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// Owns a descriptor and closes it at the end of the scope; a negative value stands for a failed
// open. A copy would close the same number twice.
class Fd {
public:
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0)
            close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int fd;
};

// Regular files only: a FIFO or a device in the hub's directory must not
// hang or feed the dialog. Checked before the open (a device is not even
// opened) and again on what was opened (the name may have changed between).
bool isRegular(int fd, struct stat& st) { return fstat(fd, &st) == 0 && S_ISREG(st.st_mode); }

// Why an existing entry may not be opened, or null when it may (or when it
// does not exist).
const char* unfit(const struct stat& st) {
    if (S_ISLNK(st.st_mode))
        return "symbolic link";
    if (S_ISDIR(st.st_mode))
        return "a directory, not a regular file";
    if (!S_ISREG(st.st_mode))
        return "not a regular file";
    return nullptr;
}

} // namespace

AdminFileAccess::AdminFileAccess(std::string hubDirectory) : hubDir(std::move(hubDirectory)) {}

std::string AdminFileAccess::hubDirectoryName(const wxString& serverName) {
    std::string out;
    for (wxString::const_iterator it = serverName.begin(); it != serverName.end(); ++it) {
        const wxUint32 c = (*it).GetValue();
        // Each rejected character gives one underscore, so "My Hub: 1" becomes "My_Hub__1". The
        // cast loses nothing because accepted characters are ASCII.
        out += safeNameChar(c) ? static_cast<char>(c) : '_';
    }
    if (out.empty() || out == "." || out == "..")
        out = "_";
    return out;
}

std::string AdminFileAccess::defaultHubDirectory(const wxString& serverName) {
    const wxString base = wxStandardPaths::Get().GetUserDataDir();
    return std::string(base.ToUTF8()) + "/admin/" + hubDirectoryName(serverName);
}

bool AdminFileAccess::chosen(const std::string& path, Access access) const {
    // Tested first, so a script path takes the relative route even when a dialog returned the same
    // text.
    if (access == Access::Script)
        return false;
    if (savePaths.count(path))
        return true;
    return access == Access::Read && openPaths.count(path) != 0;
}

// Sets no errno; callers that answer with a descriptor set it afterwards, since logging may change
// it.
void AdminFileAccess::refuse(const char* function, const std::string& path, const char* why) {
    refused = true;
    wxLogError("%s refused the path \"%s\" (%s)", function, wxString::FromUTF8(path.data(), path.size()), why);
}

int AdminFileAccess::openHubDirectory() {
    // Make the missing levels, owner-only; existing ones stay as they are.
    for (size_t slash = hubDir.find('/', 1); ; slash = hubDir.find('/', slash + 1)) {
        const std::string prefix = hubDir.substr(0, slash);
        if (!prefix.empty() && mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST)
            break;
        if (slash == std::string::npos)
            break;
    }
    const int fd = open(hubDir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        wxLogError("The hub's directory \"%s\" cannot be used: %s", wxString::FromUTF8(hubDir.c_str()),
                   wxString(strerror(errno)));
    return fd;
}

int AdminFileAccess::openParent(const char* function, const std::string& path, std::string& leaf) {
    std::vector<std::string> parts;
    if (!splitRelative(path, parts)) {
        refuse(function, path, path.empty() ? "empty" : path[0] == '/' ? "not a chosen file" : "not inside the hub's directory");
        errno = EACCES;
        return -1;
    }
    int dir = openHubDirectory();
    if (dir < 0)
        return -1;
    // For "a/b/c.txt" this opens a, then b inside a, and leaves c.txt as the leaf; a bare name
    // runs no round and gets the hub directory's own descriptor. Renaming a level already passed
    // cannot redirect the walk, as each step starts from an open descriptor.
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        const int next = openat(dir, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int err = errno;
        if (next < 0) {
            // The link test precedes ENOTDIR because opening a link with these flags can fail with
            // that same code.
            if (isSymlinkAt(dir, parts[i]))
                refuse(function, path, "symbolic link");
            else if (err == ENOTDIR)
                refuse(function, path, "a component is not a directory");
            close(dir);
            // deleteFile reads this code to tell a missing directory from other failures, and the
            // calls above may have changed it.
            errno = err;
            return -1;
        }
        close(dir);
        dir = next;
    }
    leaf = parts.back();
    return dir;
}

int AdminFileAccess::openChecked(const char* function, const std::string& path, int flags, Access access) {
    refused = false;
    // O_NONBLOCK keeps the open from waiting if a FIFO takes the name after the check below.
    flags |= O_CLOEXEC | O_NONBLOCK;
    struct stat st;
    int fd = -1;
    if (!path.empty() && chosen(path, access)) {
        // The user chose this path; a link the user chose is followed.
        if (stat(path.c_str(), &st) == 0 && unfit(st)) {
            refuse(function, path, unfit(st));
            errno = EACCES;
            return -1;
        }
        fd = open(path.c_str(), flags, 0666);
    } else {
        std::string leaf;
        const int dir = openParent(function, path, leaf);
        if (dir < 0)
            return -1;
        if (fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && unfit(st)) {
            refuse(function, path, unfit(st));
            close(dir);
            errno = EACCES;
            return -1;
        }
        // O_NOFOLLOW covers a link put in place after the check above; the test after a failure
        // only finds the reason to log.
        fd = openat(dir, leaf.c_str(), flags | O_NOFOLLOW, 0666);
        const int err = errno;
        if (fd < 0 && isSymlinkAt(dir, leaf))
            refuse(function, path, "symbolic link");
        close(dir);
        errno = err;
    }
    if (fd >= 0 && !isRegular(fd, st)) {
        refuse(function, path, "not a regular file");
        close(fd);
        errno = EACCES;
        return -1;
    }
    return fd;
}

bool AdminFileAccess::appendFile(const std::string& path, const std::string& bytes) {
    Fd f(openChecked("AppendFile", path, O_WRONLY | O_APPEND | O_CREAT, Access::Write));
    struct stat st;
    if (f.fd < 0 || !isRegular(f.fd, st))
        return false;
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(f.fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        // A write may take less than asked: if 4 of 10 bytes go out, the next round sends 6 from
        // offset 4. Bytes already written stay in the file when a later round fails.
        done += static_cast<size_t>(n);
    }
    return true;
}

bool AdminFileAccess::deleteFile(const std::string& path) {
    refused = false;
    struct stat st;
    if (!path.empty() && chosen(path, Access::Write)) {
        if (lstat(path.c_str(), &st) != 0 && errno == ENOENT)
            return true;
        // A chosen link is let through, and unlink removes the link, not its target; the relative
        // route below refuses links.
        if (S_ISDIR(st.st_mode) || (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))) {
            refuse("DeleteFile", path, unfit(st));
            return false;
        }
        return unlink(path.c_str()) == 0;
    }
    std::string leaf;
    Fd dir(openParent("DeleteFile", path, leaf));
    // A missing parent directory means the file is absent too, which counts as success; a refusal
    // does not, whatever errno holds.
    if (dir.fd < 0)
        return !refused && errno == ENOENT;
    if (fstatat(dir.fd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    if (unfit(st)) {
        refuse("DeleteFile", path, unfit(st));
        return false;
    }
    return unlinkat(dir.fd, leaf.c_str(), 0) == 0;
}

// An empty file answers 0 as well, so lastRefused is what tells a refusal from it.
unsigned long AdminFileAccess::getFileSize(const std::string& path) {
    Fd f(openChecked("GetFileSize", path, O_RDONLY, Access::Read));
    struct stat st;
    if (f.fd < 0 || !isRegular(f.fd, st))
        return 0;
    return static_cast<unsigned long>(st.st_size);
}

bool AdminFileAccess::readFile(const char* function, const std::string& path, size_t maxBytes, std::string& out) {
    return readWhole(function, path, maxBytes, Access::Read, out);
}

bool AdminFileAccess::readScript(const char* function, const std::string& path, size_t maxBytes, std::string& out) {
    return readWhole(function, path, maxBytes, Access::Script, out);
}

bool AdminFileAccess::readWhole(const char* function, const std::string& path, size_t maxBytes, Access access,
                                std::string& out) {
    out.clear();
    Fd f(openChecked(function, path, O_RDONLY, access));
    struct stat st;
    if (f.fd < 0 || !isRegular(f.fd, st))
        return false;
    const auto size = static_cast<size_t>(st.st_size);
    if (size > maxBytes) {
        wxLogError("%s: the file \"%s\" is too large for the script's memory (%lu bytes)", function,
                   wxString::FromUTF8(path.data(), path.size()), static_cast<unsigned long>(size));
        return false;
    }
    out.resize(size);
    size_t done = 0;
    // Reads no more than the size fstat gave: later growth is ignored, while a file that shrank
    // gives an early 0 and ends in failure with out emptied. An empty file skips the loop and
    // succeeds.
    while (done < size) {
        const ssize_t n = read(f.fd, &out[done], size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    if (done != size) {
        out.clear();
        return false;
    }
    return true;
}
