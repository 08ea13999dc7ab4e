#include "core/DebugLogExtract.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool writeAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += size_t(n);
    }
    return true;
}

} // namespace

bool DebugLogExtract::write(const wxString& syslogPath, const wxString& mark, const wxString& outputPath,
                            int& error) {
    error = 0;
    FILE* log = std::fopen(syslogPath.fn_str(), "r");
    if (!log) {
        error = errno;
        return false;
    }
    const std::string startMarker = std::string(mark.utf8_str()) + ", 1";
    const std::string endMarker = std::string(mark.utf8_str()) + ", 0";
    std::string extract;
    std::string line;
    bool inside = false;
    char chunk[4096];
    while (std::fgets(chunk, sizeof chunk, log)) {
        line += chunk;
        if (line.empty() || line.back() != '\n') {
            if (!std::feof(log))
                continue;
        }
        // The same range as a line editor's "/start/,/end/p": the end is
        // looked for from the line after the start on.
        if (!inside) {
            if (line.find(startMarker) != std::string::npos) {
                inside = true;
                extract += line;
            }
        } else {
            extract += line;
            if (line.find(endMarker) != std::string::npos)
                inside = false;
        }
        line.clear();
    }
    const bool readFailed = std::ferror(log) != 0;
    std::fclose(log);
    if (readFailed) {
        error = EIO;
        return false;
    }

    const wxCharBuffer path = outputPath.fn_str();
    // A file this user left behind from an earlier run goes; anything else
    // at the path (another user's file, a link) makes the exclusive create
    // below fail instead of being written through.
    struct stat st;
    if (::lstat(path, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid())
        ::unlink(path);
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = errno;
        return false;
    }
    const bool written = writeAll(fd, extract);
    if (!written)
        error = errno;
    if (::close(fd) != 0 && written) {
        error = errno;
        return false;
    }
    return written;
}
