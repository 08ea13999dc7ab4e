// tools/adminpack as a program: enciphers packages the client deciphers,
// and deciphers what the client's key rule enciphered.
#include "admin/AdminKey.h"
#include "harness/BuildPaths.h"

#include "tests/harness/TempTree.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

const std::string tool = HARLUNE_BINARY_DIR "/tools/adminpack/adminpack";

// The arguments go through the shell, so callers may use quotes and redirections and must quote
// what the shell would interpret. Error output is discarded. The result is the tool's exit code,
// or -1 when it did not exit normally.
int run(const std::string& args) {
    const int status = std::system((tool + " " + args + " 2>/dev/null").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

TEST(AdminPackTool, EnciphersAndDeciphersWithTheClientsKey) {
    testutil::TempTree tree;
    const std::string plain = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<resource/>\n";
    tree.write("plain.xrc", plain);
    // The file ends in a newline that the password given to adminDecrypt below lacks, so the tool
    // must drop it before forming the key.
    tree.write("password.txt", "p\xc3\xa4ss\n");
    ASSERT_EQ(run("encrypt -f " + tree.path("password.txt") + " " + tree.path("plain.xrc") + " " +
                  tree.path("package.bin")),
              0);
    std::string cipher = slurp(tree.path("package.bin"));
    // The cipher adds neither header nor padding, so the length stays the same.
    ASSERT_EQ(cipher.size(), plain.size());
    EXPECT_NE(cipher, plain);
    std::vector<uint8_t> back(cipher.size());
    ASSERT_TRUE(adminDecrypt("p\xc3\xa4ss", reinterpret_cast<const uint8_t*>(cipher.data()), back.data(),
                             cipher.size()));
    EXPECT_EQ(std::string(back.begin(), back.end()), plain);

    ASSERT_EQ(run("decrypt -p 'p\xc3\xa4ss' " + tree.path("package.bin") + " " + tree.path("again.xrc")), 0);
    EXPECT_EQ(slurp(tree.path("again.xrc")), plain);
    // The first dash is the password, a wrong one; the other two stand for standard input and
    // output. The exit code is still 0, because a wrong key only yields different bytes.
    ASSERT_EQ(run("decrypt -p - - - < " + tree.path("package.bin") + " > " + tree.path("wrong.xrc")), 0);
    EXPECT_NE(slurp(tree.path("wrong.xrc")), plain);
}

TEST(AdminPackTool, RefusesWhatTheCipherCannotTake) {
    testutil::TempTree tree;
    tree.write("plain.xrc", "xml");
    // Exit code 1 means that a complete command could not be carried out, here for a password of
    // 57 characters and then for a missing input file. Code 2 means that the command line itself
    // is wrong: missing paths or an unknown verb.
    EXPECT_EQ(run("encrypt -p " + std::string(57, 'x') + " " + tree.path("plain.xrc") + " " + tree.path("out")), 1);
    EXPECT_EQ(run("encrypt -p abc " + tree.path("missing") + " " + tree.path("out")), 1);
    EXPECT_EQ(run("encrypt -p abc"), 2);
    EXPECT_EQ(run("shuffle -p abc a b"), 2);
}

} // namespace
