/*
 * Creates a uniquely named directory on construction, offers helpers that fill and read files
 * below it, and deletes the tree on destruction. Copying is disabled, because two owners would
 * both remove the same directory.
 */
#pragma once

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include <cstdlib>
#include <unistd.h>

namespace testutil {

// A temporary directory tree, removed again when the object goes. Paths
// given to its helpers are relative to the tree's top.
class TempTree {
public:
    TempTree() {
        const char* base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/harlune-test.XXXXXX";
        // mkdtemp replaces the X characters in place, so it needs a writable buffer, and top is
        // taken only afterwards.
        if (!::mkdtemp(&tmpl[0]))
            throw std::runtime_error("mkdtemp failed");
        top = tmpl;
    }
    ~TempTree() {
        std::error_code ec;
        // The error_code overload keeps file system errors from being thrown out of the
        // destructor.
        std::filesystem::remove_all(top, ec);
    }
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    const std::string& root() const { return top; }
    std::string path(const std::string& rel) const { return top + "/" + rel; }

    void mkdir(const std::string& rel) const { std::filesystem::create_directories(path(rel)); }

    void write(const std::string& rel, const std::string& content) const {
        std::filesystem::create_directories(std::filesystem::path(path(rel)).parent_path());
        std::ofstream(path(rel), std::ios::binary | std::ios::trunc) << content;
    }

    std::string read(const std::string& rel) const {
        std::ifstream in(path(rel), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    void symlink(const std::string& target, const std::string& rel) const {
        std::filesystem::create_directories(std::filesystem::path(path(rel)).parent_path());
        // target is stored as given, not joined to top: a relative one resolves from the link's
        // own directory.
        std::filesystem::create_symlink(target, path(rel));
    }

private:
    std::string top;
};

} // namespace testutil
