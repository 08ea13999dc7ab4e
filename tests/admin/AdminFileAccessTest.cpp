// Which local files an administration script reaches: the paths the user
// chose in this opening, and relative paths inside the hub's own directory
// walked without following symbolic links. Everything else is refused with
// one error record and touches nothing.
#include "admin/AdminFileAccess.h"

#include "tests/harness/LogCapture.h"
#include "tests/harness/TempTree.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Opens in binary so the bytes compare exactly. A file that cannot be opened reads as an empty
// string, so a check that must tell a missing file from an empty one uses fs::exists instead.
std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// GoogleTest builds a new fixture for each test, so no test sees the files or chosen paths of
// another.
class AdminFileAccessTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The file that links and parent components below lead to. Its text is compared later to
        // show that no append got through.
        tree.write("outside/secret", "keep");
        // Only the path is formed here; tests that need the directory create it or let an append
        // do so. It lies three levels below the tree's root, which is why
        // "../../../outside/secret" names the file above.
        hubDir = tree.path("data/admin/hub");
    }
    // One record at error level naming the function and the path, or none.
    void expectRefusal(const testutil::LogCapture& log, const std::string& function, const std::string& path,
                       bool refused, const std::string& name) {
        const auto errors = log.texts(wxLOG_Error);
        if (!refused) {
            EXPECT_TRUE(errors.empty()) << name << ": " << (errors.empty() ? "" : errors[0]);
            return;
        }
        // ASSERT leaves only this helper, not the calling test, and keeps errors[0] from being
        // read when nothing was logged.
        ASSERT_EQ(errors.size(), 1u) << name;
        EXPECT_NE(errors[0].find(function), std::string::npos) << name << ": " << errors[0];
        // The quotes belong to the search, so the empty path must show up as two adjacent quotes
        // instead of matching any text.
        EXPECT_NE(errors[0].find("\"" + path + "\""), std::string::npos) << name << ": " << errors[0];
    }

    testutil::TempTree tree;
    std::string hubDir;
};

TEST_F(AdminFileAccessTest, HubDirectoryNames) {
    // A name must come out as one path component. Each slash becomes an underscore while inner
    // dots stay, so "a/../b" gives "a_.._b"; only the empty name, "." and ".." are replaced whole.
    // The two-byte letter in the UTF-8 case counts as one character and gives one underscore.
    const std::vector<std::pair<wxString, std::string>> cases = {
        {"hub-1.local_A", "hub-1.local_A"},
        {"", "_"},
        {".", "_"},
        {"..", "_"},
        {"...", "..."},
        {"a/../b", "a_.._b"},
        {"/etc", "_etc"},
        {"two words", "two_words"},
        {wxString::FromUTF8("h\xc3\xbc" "b"), "h_b"},
        {"a\\b%s", "a_b_s"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AdminFileAccess::hubDirectoryName(c.first), c.second) << c.first;
}

TEST_F(AdminFileAccessTest, PathsAcceptedAndRefused) {
    // One object serves the whole test, and the order matters: the appends create notes.txt and
    // save.bin, the reads then need them, and the deletes remove them last.
    AdminFileAccess files(hubDir);
    // Things a hostile package could try to use: a link to a file outside, a
    // link to a directory outside, and files the user chose.
    fs::create_directories(hubDir);
    // Both links sit inside the hub directory under names with no parent component, so the
    // spelling of the path alone cannot give them away.
    fs::create_symlink(tree.path("outside/secret"), hubDir + "/link.txt");
    fs::create_directory_symlink(tree.path("outside"), hubDir + "/out");
    const std::string savePath = tree.path("chosen/save.bin");
    const std::string openPath = tree.path("chosen/open.bin");
    tree.write("chosen/open.bin", "opened");
    // save.bin does not exist yet and the append has to create it. A path chosen for saving may be
    // appended to, read and deleted; one chosen for opening may only be read.
    files.addChosenForSave(savePath);
    files.addChosenForOpen(openPath);

    struct Case {
        const char* name;
        // The function name the error record must contain, as the script knows it.
        const char* function;
        std::string path;
        bool refused;
    };
    const std::vector<Case> appendCases = {
        {"plain name in the hub directory", "AppendFile", "notes.txt", false},
        {"absolute path", "AppendFile", tree.path("outside/new.txt"), true},
        {"/tmp", "AppendFile", "/tmp/harlune-admin-escape", true},
        {"parent component", "AppendFile", "../escape.txt", true},
        {"parent component inside", "AppendFile", "a/../../escape.txt", true},
        {"dot component", "AppendFile", "./notes.txt", true},
        {"empty component", "AppendFile", "a//b", true},
        {"trailing slash", "AppendFile", "notes.txt/", true},
        {"empty path", "AppendFile", "", true},
        {"link to a file outside", "AppendFile", "link.txt", true},
        {"link to a directory outside", "AppendFile", "out/secret", true},
        {"chosen for saving", "AppendFile", savePath, false},
        {"chosen for opening only", "AppendFile", openPath, true},
    };
    for (const Case& c : appendCases) {
        // A new capture for each case, so the demand for exactly one record, or none, applies to
        // that case alone.
        testutil::LogCapture log;
        const bool ok = files.appendFile(c.path, "ab");
        EXPECT_EQ(ok, !c.refused) << c.name;
        // The flag has to follow the latest call in both directions: the path chosen for saving is
        // accepted right after a run of refusals, so a flag that stayed set would fail there.
        EXPECT_EQ(files.lastRefused(), c.refused) << c.name;
        expectRefusal(log, c.function, c.path, c.refused, c.name);
    }
    // Exactly one append may have landed. Had "./notes.txt" or "notes.txt/" been tidied up and
    // accepted, the file would hold "abab".
    EXPECT_EQ(slurp(hubDir + "/notes.txt"), "ab");
    EXPECT_EQ(slurp(savePath), "ab");
    EXPECT_EQ(slurp(openPath), "opened");
    // Both link cases, link.txt and out/secret, lead to this one file.
    EXPECT_EQ(slurp(tree.path("outside/secret")), "keep");
    EXPECT_FALSE(fs::exists(tree.path("outside/new.txt")));
    // Seen from data/admin/hub, "../escape.txt" and "a/../../escape.txt" both resolve to this
    // place.
    EXPECT_FALSE(fs::exists(tree.path("data/admin/escape.txt")));
    EXPECT_FALSE(fs::exists("/tmp/harlune-admin-escape"));
    EXPECT_FALSE(fs::exists(tree.path("escape.txt")));

    // Reading: the chosen files of both dialogs, the hub's files, nothing else.
    const std::vector<std::pair<std::string, bool>> readCases = {
        {"notes.txt", false}, {savePath, false}, {openPath, false},
        {"link.txt", true},   {"out/secret", true}, {"../admin/hub/notes.txt", true},
        {tree.path("outside/secret"), true}, {"/etc/passwd", true},
    };
    // "../admin/hub/notes.txt" names the same file as the accepted "notes.txt", yet is refused: a
    // parent component is enough, wherever the path ends up.
    for (const auto& c : readCases) {
        {
            testutil::LogCapture log;
            std::string data;
            EXPECT_EQ(files.readFile("GetFileData", c.first, 1 << 20, data), !c.second) << c.first;
            // A refused read must leave the caller's buffer empty.
            if (c.second) {
                EXPECT_TRUE(data.empty()) << c.first;
            }
            expectRefusal(log, "GetFileData", c.first, c.second, c.first);
        }
        testutil::LogCapture log;
        // A refusal answers size 0, so a nonzero size can stand for acceptance only because the
        // accepted files have content: 2 bytes in notes.txt and save.bin, 6 in open.bin.
        EXPECT_EQ(files.getFileSize(c.first) != 0, !c.second) << c.first;
        expectRefusal(log, "GetFileSize", c.first, c.second, c.first);
    }

    // Deleting: a refused link stays, and so does what it points at.
    {
        testutil::LogCapture log;
        EXPECT_FALSE(files.deleteFile("link.txt"));
        expectRefusal(log, "DeleteFile", "link.txt", true, "delete link");
    }
    EXPECT_TRUE(fs::is_symlink(hubDir + "/link.txt"));
    {
        testutil::LogCapture log;
        EXPECT_FALSE(files.deleteFile(openPath));
        expectRefusal(log, "DeleteFile", openPath, true, "delete chosen for opening");
    }
    EXPECT_TRUE(fs::exists(openPath));
    {
        testutil::LogCapture log;
        EXPECT_FALSE(files.deleteFile("../../../outside/secret"));
        expectRefusal(log, "DeleteFile", "../../../outside/secret", true, "delete outside");
    }
    EXPECT_TRUE(fs::exists(tree.path("outside/secret")));
    // This capture covers all the deletes that follow, so the last check shows that none logged an
    // error, including the two that found nothing to delete.
    testutil::LogCapture log;
    EXPECT_TRUE(files.deleteFile("notes.txt"));
    EXPECT_FALSE(fs::exists(hubDir + "/notes.txt"));
    EXPECT_TRUE(files.deleteFile("notes.txt")) << "a missing file counts as deleted";
    EXPECT_TRUE(files.deleteFile("no/such/dir/file")) << "a missing directory too";
    EXPECT_TRUE(files.deleteFile(savePath));
    EXPECT_FALSE(fs::exists(savePath));
    EXPECT_TRUE(log.texts(wxLOG_Error).empty());
}

TEST_F(AdminFileAccessTest, ScriptFilesComeFromTheHubDirectoryOnly) {
    AdminFileAccess files(hubDir);
    tree.write("chosen/script.chai", "var x = 1;");
    files.addChosenForOpen(tree.path("chosen/script.chai"));
    // Chosen in both dialogs, the file has every right a choice can give, and readScript must
    // still refuse it.
    files.addChosenForSave(tree.path("chosen/script.chai"));
    std::string text;
    {
        testutil::LogCapture log;
        EXPECT_FALSE(files.readScript("use", tree.path("chosen/script.chai"), 1 << 20, text));
        expectRefusal(log, "use", tree.path("chosen/script.chai"), true, "a chosen file");
    }
    {
        testutil::LogCapture log;
        EXPECT_FALSE(files.readScript("eval_file", "/etc/passwd", 1 << 20, text));
        expectRefusal(log, "eval_file", "/etc/passwd", true, "an absolute path");
    }
    fs::create_directories(hubDir);
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // readScript opens it.
    std::ofstream(hubDir + "/lib.chai") << "var y = 2;";
    EXPECT_TRUE(files.readScript("use", "lib.chai", 1 << 20, text));
    EXPECT_EQ(text, "var y = 2;");
}

TEST_F(AdminFileAccessTest, HubDirectoryIsMadeOwnerOnlyWhenFirstNeeded) {
    AdminFileAccess files(hubDir);
    // Constructing the object must not create anything; the first append does.
    EXPECT_FALSE(fs::exists(hubDir));
    ASSERT_TRUE(files.appendFile("first.txt", "x"));
    struct stat st;
    ASSERT_EQ(stat(hubDir.c_str(), &st), 0);
    // The mask keeps the permission bits and drops the file type that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The parent directory is made by the same append and must be just as closed to others.
    ASSERT_EQ(stat(tree.path("data/admin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Subdirectories are not made: the script has no function for that.
    EXPECT_FALSE(files.appendFile("sub/second.txt", "x"));
    // The append failed because the directory is missing, not because the path is forbidden, and
    // lastRefused keeps the two apart.
    EXPECT_FALSE(files.lastRefused());
    fs::create_directory(hubDir + "/sub");
    // The same path works once the directory exists, so subdirectories themselves are allowed.
    EXPECT_TRUE(files.appendFile("sub/second.txt", "x"));
}

TEST_F(AdminFileAccessTest, OnlyRegularFilesAndWithinTheMemoryLeft) {
    AdminFileAccess files(hubDir);
    fs::create_directories(hubDir);
    // Opening a FIFO for reading normally blocks until a writer appears, so a plain open would
    // hang the test here.
    ASSERT_EQ(mkfifo((hubDir + "/pipe").c_str(), 0600), 0);
    fs::create_directory(hubDir + "/dir");
    // A device node chosen in the open dialog: refused before it is opened
    // (a device in the hub's directory cannot be made without privileges).
    files.addChosenForOpen("/dev/zero");
    files.addChosenForSave("/dev/null");
    // Each refusal is logged once, with the function and the path, and a
    // FIFO is refused without waiting for a writer.
    struct Case {
        const char* path;
        // A part of the expected message, so the refusal must also come for the right reason.
        const char* why;
    };
    for (const Case& c : {Case{"pipe", "not a regular file"}, Case{"dir", "a directory"},
                          Case{"/dev/zero", "not a regular file"}, Case{"/dev/null", "not a regular file"}}) {
        SCOPED_TRACE(c.path);
        std::string data;
        // The lambda returns nothing because ASSERT_EQ needs a void function; a failed ASSERT
        // leaves the lambda and the test goes on with the next call.
        const auto refusedOnce = [&](const char* function, const testutil::LogCapture& log) {
            const auto errors = log.texts(wxLOG_Error);
            ASSERT_EQ(errors.size(), 1u) << function;
            EXPECT_NE(errors[0].find(std::string(function) + " refused the path \"" + c.path + "\""),
                      std::string::npos) << errors[0];
            EXPECT_NE(errors[0].find(c.why), std::string::npos) << errors[0];
            EXPECT_TRUE(files.lastRefused());
        };
        {
            testutil::LogCapture log;
            EXPECT_FALSE(files.readFile("GetFileData", c.path, 1 << 20, data));
            refusedOnce("GetFileData", log);
        }
        {
            testutil::LogCapture log;
            EXPECT_EQ(files.getFileSize(c.path), 0u);
            refusedOnce("GetFileSize", log);
        }
        // /dev/zero was chosen for opening only, so an append to it breaks that rule whatever kind
        // of file it is, and c.why would not be what is tested.
        if (std::string(c.path) != "/dev/zero") {
            testutil::LogCapture log;
            EXPECT_FALSE(files.appendFile(c.path, "x"));
            refusedOnce("AppendFile", log);
        }
        // Only the two names in the hub directory are tried, so the run never asks for a device
        // node of the system to be removed.
        if (c.path[0] != '/') {
            testutil::LogCapture log;
            EXPECT_FALSE(files.deleteFile(c.path));
            refusedOnce("DeleteFile", log);
        }
    }
    EXPECT_TRUE(fs::is_fifo(hubDir + "/pipe"));
    EXPECT_TRUE(fs::is_directory(hubDir + "/dir"));

    std::ofstream(hubDir + "/big", std::ios::binary) << std::string(1000, 'x');
    std::string data;
    testutil::LogCapture log;
    // The limit is inclusive: 1000 bytes fail under a limit of 999 and pass under 1000.
    EXPECT_FALSE(files.readFile("GetFileData", "big", 999, data));
    EXPECT_TRUE(data.empty());
    ASSERT_EQ(log.texts(wxLOG_Error).size(), 1u);
    EXPECT_NE(log.texts(wxLOG_Error)[0].find("too large"), std::string::npos);
    EXPECT_TRUE(files.readFile("GetFileData", "big", 1000, data));
    EXPECT_EQ(data.size(), 1000u);
}

TEST_F(AdminFileAccessTest, APathIsLoggedAsData) {
    AdminFileAccess files(hubDir);
    testutil::LogCapture log;
    // The percent sequences must reach the log unchanged. Taken as a format string, the path would
    // make the logger look for arguments that nobody passed.
    EXPECT_FALSE(files.appendFile("/tmp/%s%n%x", "x"));
    ASSERT_EQ(log.texts(wxLOG_Error).size(), 1u);
    EXPECT_NE(log.texts(wxLOG_Error)[0].find("\"/tmp/%s%n%x\""), std::string::npos);
}

} // namespace
