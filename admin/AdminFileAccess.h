#pragma once
// The local files an administration script may touch. A package is code
// from the network, so its file functions reach only
//  - a path the user chose in this opening with the save dialog (every
//    function) or the open dialog (size and reading only), compared as the
//    exact text, and
//  - a relative path inside the hub's own directory, walked component by
//    component from that directory without following symbolic links.
// Anything else is refused: the function answers its failure value, touches
// nothing and logs one error record naming the function and the path.
#include <wx/string.h>

#include <cstddef>
#include <set>
#include <string>

class AdminFileAccess {
public:
    // hubDirectory: the hub's own directory, made (mode 0700, parents too)
    // the first time a relative path needs it.
    explicit AdminFileAccess(std::string hubDirectory);
    AdminFileAccess(const AdminFileAccess&) = delete;
    AdminFileAccess& operator=(const AdminFileAccess&) = delete;

    // The server name as one safe directory name: every character outside
    // [A-Za-z0-9._-] becomes "_"; an empty name, "." and ".." become "_".
    static std::string hubDirectoryName(const wxString& serverName);
    // <toolkit user data directory>/admin/<hub directory name>.
    static std::string defaultHubDirectory(const wxString& serverName);

    const std::string& hubDirectory() const { return hubDir; }

    // Paths the user chose in this opening (UTF-8).
    void addChosenForSave(const std::string& path) { savePaths.insert(path); }
    void addChosenForOpen(const std::string& path) { openPaths.insert(path); }

    // The script functions on UTF-8 paths.
    // Appends the bytes to the file (created when absent); false when refused,
    // when it cannot be opened or when the write fails or falls short.
    bool appendFile(const std::string& path, const std::string& bytes);
    // True when the file does not exist, else whether it was removed.
    bool deleteFile(const std::string& path);
    // The size of a regular file; 0 when refused or unknown.
    unsigned long getFileSize(const std::string& path);
    // The whole file in one read; false when refused, when it is not a
    // readable regular file, when it is larger than maxBytes (too large is
    // logged) or when the read falls short.
    bool readFile(const char* function, const std::string& path, size_t maxBytes, std::string& out);
    // The same for a script file (eval_file, use): only inside the hub's
    // directory, never a file chosen in a dialog.
    bool readScript(const char* function, const std::string& path, size_t maxBytes, std::string& out);

    // Whether the last call refused its path (as opposed to failing on it).
    bool lastRefused() const { return refused; }

private:
    enum class Access { Write, Read, Script };
    // Opens the file for the function, or answers -1 (refusals logged).
    int openChecked(const char* function, const std::string& path, int flags, Access access);
    bool readWhole(const char* function, const std::string& path, size_t maxBytes, Access access, std::string& out);
    // For a relative path: the descriptor of its directory and the leaf
    // name, or -1 (refusals logged).
    int openParent(const char* function, const std::string& path, std::string& leaf);
    int openHubDirectory();
    bool chosen(const std::string& path, Access access) const;
    void refuse(const char* function, const std::string& path, const char* why);

    std::string hubDir;
    std::set<std::string> savePaths;
    std::set<std::string> openPaths;
    bool refused = false;
};
