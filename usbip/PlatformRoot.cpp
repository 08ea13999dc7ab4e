/*
 * Keeps one path prefix, empty for the real root, behind a mutex and puts it in front of each
 * absolute path asked for.
 */
#include "usbip/PlatformRoot.h"

#include <mutex>

namespace {
std::mutex rootMutex;
std::string rootPrefix; // empty: the real root

std::string normalised(const std::string& root) {
    std::string r = root;
    // "/tmp/t//" becomes "/tmp/t" and "/" becomes empty, so the path's own leading slash is never
    // doubled.
    while (!r.empty() && r.back() == '/')
        r.pop_back();
    return r;
}
} // namespace

std::string PlatformRoot::path(const std::string& absolute) {
    std::lock_guard<std::mutex> lock(rootMutex);
    return rootPrefix + absolute;
}

std::string PlatformRoot::get() {
    std::lock_guard<std::mutex> lock(rootMutex);
    return rootPrefix.empty() ? std::string("/") : rootPrefix;
}

void PlatformRoot::setForTesting(const std::string& root) {
    std::lock_guard<std::mutex> lock(rootMutex);
    rootPrefix = normalised(root);
}
