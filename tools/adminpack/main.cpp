// adminpack: enciphers or deciphers one blob of the administration traffic
// (a package, a request, a reply) under an administrator password, with the
// same key rule as the client.
//
//   adminpack encrypt (-p PASSWORD | -f PASSWORD_FILE) IN OUT
//   adminpack decrypt (-p PASSWORD | -f PASSWORD_FILE) IN OUT
//
// IN and OUT may be "-" for standard input and output. A password file
// holds the password on its first line (UTF-8, the line end not included),
// so that it need not appear on a command line. Exit status: 0 done, 1 the
// password does not fit the cipher (more than 56 characters) or a file
// could not be read or written, 2 usage.
#include "admin/AdminKey.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

int usage() {
    std::fprintf(stderr, "usage: adminpack encrypt|decrypt (-p PASSWORD | -f PASSWORD_FILE) IN OUT\n"
                         "       IN and OUT may be - for standard input and output\n");
    return 2;
}

bool readAll(const std::string& path, std::vector<uint8_t>& out) {
    if (path == "-") {
        out.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
        return !std::cin.bad();
    }
    std::ifstream f(path, std::ios::binary);
    if (!f)
        return false;
    out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return !f.bad();
}

bool writeAll(const std::string& path, const std::vector<uint8_t>& data) {
    if (path == "-") {
        std::cout.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
        std::cout.flush();
        return static_cast<bool>(std::cout);
    }
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    f.close();
    return static_cast<bool>(f);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 6)
        return usage();
    const std::string mode = argv[1];
    const std::string option = argv[2];
    const std::string in = argv[4];
    const std::string out = argv[5];
    if ((mode != "encrypt" && mode != "decrypt") || (option != "-p" && option != "-f"))
        return usage();
    std::string password = argv[3];
    if (option == "-f") {
        std::ifstream f(password, std::ios::binary);
        if (!f) {
            std::fprintf(stderr, "adminpack: cannot read the password file %s\n", argv[3]);
            return 1;
        }
        std::getline(f, password);
        if (!password.empty() && password.back() == '\r')
            password.pop_back();
    }
    if (!adminPasswordFits(password)) {
        std::fprintf(stderr, "adminpack: the password is too long (at most 56 characters)\n");
        return 1;
    }
    std::vector<uint8_t> data;
    if (!readAll(in, data)) {
        std::fprintf(stderr, "adminpack: cannot read %s\n", in.c_str());
        return 1;
    }
    const bool ok = mode == "encrypt" ? adminEncrypt(password, data.data(), data.data(), data.size())
                                      : adminDecrypt(password, data.data(), data.data(), data.size());
    if (!ok) {
        std::fprintf(stderr, "adminpack: the cipher refused the data\n");
        return 1;
    }
    if (!writeAll(out, data)) {
        std::fprintf(stderr, "adminpack: cannot write %s\n", out.c_str());
        return 1;
    }
    return 0;
}
