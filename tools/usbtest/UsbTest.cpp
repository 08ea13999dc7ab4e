// usbtest: moves data through one USB device with the kernel's usbfs and
// checks it byte for byte. Meant for the real-kernel guest, where devices
// served through our USB/IP bridge (or the kernel's own gadget) appear.
//
//   usbtest [options] VID:PID STEP...
//
//   usbtest --pattern DATA     prints the bytes of DATA in hex
//
// Options: --wait S (for the device to appear, default 15), --timeout MS (per
// transfer, default 5000), --sysfs DIR (default /sys/bus/usb/devices),
// --dev DIR (default /dev/bus/usb), --dump (print the data of IN steps).
//
// Steps, with numbers in decimal or 0x hex and DATA as in DataPattern.h:
//   ctrl-out:RT:REQ:VALUE:INDEX:DATA       control transfer, OUT stage DATA
//   ctrl-in:RT:REQ:VALUE:INDEX:LEN[:DATA]  control transfer, IN stage of at
//                                          most LEN bytes, equal to DATA
//   bulk-out:EP:DATA  int-out:EP:DATA      bulk/interrupt OUT
//   bulk-in:EP:LEN[:DATA]  int-in:EP:LEN[:DATA]
//                                          bulk/interrupt IN of at most LEN
//                                          bytes, equal to DATA (a short
//                                          transfer needs a shorter DATA)
//   set-config:N  set-interface:IF:ALT  clear-halt:EP  sleep:MS
// A step whose kind ends in "!" (bulk-out!:...) must stall (EPIPE).
//
// Prints one line per step, "ok: ..." or "FAIL: ...", and stops at the first
// failure. Exit status: 0 all passed, 1 a step failed or no device, 2 usage.
#include "DataPattern.h"
#include "UsbFsDevice.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Settings from the command line, filled in by main before StepRunner is built. StepRunner keeps
// only a reference, so this object has to outlive it.
struct Options {
    int waitSeconds = 15;
    unsigned timeoutMs = 5000;
    std::string sysfs = "/sys/bus/usb/devices";
    std::string dev = "/dev/bus/usb";
    bool dump = false;
};

// Keeps empty fields: "a::b" gives three fields and an empty string gives one empty field. The
// result therefore has at least one element, which lets StepRunner::run read f[0] without a check.
std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t p = s.find(sep, start);
        out.push_back(s.substr(start, p == std::string::npos ? std::string::npos : p - start));
        if (p == std::string::npos)
            return out;
        start = p + 1;
    }
}

// Accepts text only when strtoul consumes all of it without overflow and the value is at most max.
// Base 0 picks the base from the prefix: "16" and "0x10" both give 16, while a leading 0 means
// octal. v may be overwritten even when the answer is false.
bool number(const std::string& text, unsigned long max, unsigned long& v) {
    if (text.empty())
        return false;
    char* end = nullptr;
    // strtoul reports overflow through errno and doesn't reset it on success, so an old error has
    // to be cleared first.
    errno = 0;
    v = std::strtoul(text.c_str(), &end, 0);
    return errno == 0 && *end == '\0' && v <= max;
}

// max counts bytes, not digits; longer data is cut there and ends in "...". To get a whole buffer,
// pass its own size as max.
std::string hexOf(const std::vector<uint8_t>& d, size_t max = 64) {
    std::string s;
    char b[4];
    for (size_t i = 0; i < d.size() && i < max; ++i) {
        std::snprintf(b, sizeof b, "%02x", d[i]);
        s += b;
    }
    if (d.size() > max)
        s += "...";
    return s;
}

// Compares received data with the expectation; empty when equal.
std::string compare(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want) {
    // The common part is compared first, so a differing byte is reported before a differing
    // length. Got 01 02 against expected 01 03 04 names byte 1; got 01 02 against expected 01 02
    // 03 gives "got 2 bytes, expected 3".
    size_t n = std::min(got.size(), want.size());
    for (size_t i = 0; i < n; ++i) {
        if (got[i] != want[i]) {
            char b[128];
            std::snprintf(b, sizeof b, "first difference at byte %zu: got 0x%02x, expected 0x%02x", i, got[i],
                          want[i]);
            return b;
        }
    }
    if (got.size() != want.size())
        return "got " + std::to_string(got.size()) + " bytes, expected " + std::to_string(want.size());
    return std::string();
}

// Runs steps one at a time on an opened device. run strips the "!" and prints the verdict,
// dispatch checks the fields and makes the call, result judges the error number and checkIn the
// received bytes. They share expectStall, stalled and note, so one object can't run two steps at
// once.
class StepRunner {
public:
    StepRunner(UsbFsDevice& d, const Options& o) : dev(d), opt(o) {}

    // Runs one step; prints its line; false on failure.
    bool run(const std::string& text) {
        std::vector<std::string> f = split(text, ':');
        std::string kind = f[0];
        // "bulk-out!" sets expectStall and leaves "bulk-out" as the kind, so dispatch needs no
        // separate names for stalling steps.
        expectStall = !kind.empty() && kind.back() == '!';
        if (expectStall)
            kind.pop_back();
        std::string why;
        bool ok = dispatch(kind, f, why);
        // A step refused for bad fields already has ok false here, so a "!" can't turn a malformed
        // step into a passed one.
        if (ok && expectStall && !stalled) {
            ok = false;
            why = "completed, but a stall was expected";
        }
        if (ok)
            std::printf("ok: %s%s\n", text.c_str(), note.c_str());
        else
            std::printf("FAIL: %s: %s\n", text.c_str(), why.c_str());
        // Lets a reader at the other end of a pipe see this line while a later step is still
        // waiting for its timeout.
        std::fflush(stdout);
        // The note belongs to one step. Left in place, the byte count of an IN step would also be
        // printed after the next OUT step.
        note.clear();
        return ok;
    }

private:
    // A transfer's result: a stall is a success only when one was expected.
    bool result(int rc, std::string& why) {
        // why is filled only when the answer is false. The transfer branches of dispatch depend on
        // this: they read an empty why as an expected stall.
        stalled = rc == -EPIPE;
        if (rc == 0 || (stalled && expectStall))
            return true;
        why = std::strerror(-rc);
        return false;
    }

    // dataField is the position of the optional DATA in f: 6 for ctrl-in, 3 for bulk-in and
    // int-in. Without that field, received data of any length passes.
    bool checkIn(const std::vector<uint8_t>& got, const std::vector<std::string>& f, size_t dataField,
                 std::string& why) {
        // Printed before the comparison, so the data can be seen when the check fails too.
        if (opt.dump)
            std::printf("data: %s\n", hexOf(got, got.size()).c_str());
        note = " (" + std::to_string(got.size()) + " bytes)";
        if (f.size() <= dataField)
            return true;
        std::vector<uint8_t> want;
        if (!DataPattern::parse(f[dataField], want, why))
            return false;
        why = compare(got, want);
        return why.empty();
    }

    // Takes the endpoint number from the text and the direction from the step's kind: for an IN
    // step both "1" and "0x81" give 0x81. Endpoint 0 and values with any of bits 4 to 6 set are
    // refused. The type is looked up in the active configuration, so an earlier set-config can
    // change the outcome.
    bool endpointOf(const std::string& text, bool in, int wantType, uint8_t& ep, std::string& why) {
        unsigned long v = 0;
        if (!number(text, 0xff, v) || (v & 0x70) != 0 || (v & 0x0f) == 0) {
            why = "bad endpoint " + text;
            return false;
        }
        ep = static_cast<uint8_t>((v & 0x0f) | (in ? 0x80 : 0));
        const int type = dev.endpointType(ep);
        if (type != wantType) {
            char b[96];
            std::snprintf(b, sizeof b, "endpoint 0x%02x is not %s in the active configuration (type %d)", ep,
                          wantType == 2 ? "bulk" : "interrupt", type);
            why = b;
            return false;
        }
        return true;
    }

    // Each branch checks the field count and the ranges before it calls the device. Compare kind
    // rather than f[0], which still carries the "!".
    bool dispatch(const std::string& kind, const std::vector<std::string>& f, std::string& why) {
        unsigned long a = 0, b = 0, c = 0, d = 0, len = 0;
        if (kind == "ctrl-out" || kind == "ctrl-in") {
            const bool in = kind == "ctrl-in";
            if (f.size() < 6 || f.size() > (in ? 7u : 6u) || !number(f[1], 0xff, a) || !number(f[2], 0xff, b) ||
                !number(f[3], 0xffff, c) || !number(f[4], 0xffff, d)) {
                why = "usage: " + kind + (in ? ":RT:REQ:VALUE:INDEX:LEN[:DATA]" : ":RT:REQ:VALUE:INDEX:DATA");
                return false;
            }
            // Bit 7 of a USB request type is set for device-to-host transfers: 0x80 fits ctrl-in
            // and 0x00 fits ctrl-out. A mismatch would move data against the direction the buffer
            // was prepared for.
            if (((a & 0x80) != 0) != in) {
                why = "the request type's direction bit does not match " + kind;
                return false;
            }
            std::vector<uint8_t> data;
            if (in) {
                if (!number(f[5], 0xffff, len)) {
                    why = "bad length " + f[5];
                    return false;
                }
                // Gives the transfer room for LEN bytes; the buffer is cut to the received count
                // further down.
                data.resize(len);
            } else if (!DataPattern::parse(f[5], data, why)) {
                return false;
            } else if (data.size() > 0xffff) {
                // The size is cast to 16 bits for the call, where 65536 would become 0.
                why = "a control transfer carries at most 65535 bytes";
                return false;
            }
            size_t actual = 0;
            int rc = dev.control(static_cast<uint8_t>(a), static_cast<uint8_t>(b), static_cast<uint16_t>(c),
                                 static_cast<uint16_t>(d), data.data(), static_cast<uint16_t>(data.size()),
                                 opt.timeoutMs, actual);
            // Leaves on an error and on an expected stall alike, as neither has data to check.
            // After an error why holds the text and the answer is false; after the stall why is
            // empty and the answer is true.
            if (!result(rc, why) || stalled)
                return !why.size();
            if (!in) {
                if (actual != data.size()) {
                    why = "sent " + std::to_string(actual) + " of " + std::to_string(data.size()) + " bytes";
                    return false;
                }
                return true;
            }
            // Without this cut a short transfer would be compared together with the zeros left by
            // the first resize. With LEN 64 and 18 bytes received, DATA must describe exactly 18
            // bytes.
            data.resize(actual);
            return checkIn(data, f, 6, why);
        }
        if (kind == "bulk-out" || kind == "int-out" || kind == "bulk-in" || kind == "int-in") {
            // Only four kinds get here, so the "-in" ending is enough to tell the direction and
            // the first letter the transfer type: 2 for bulk, 3 for interrupt.
            const bool in = kind.size() > 3 && kind.compare(kind.size() - 3, 3, "-in") == 0;
            const int type = kind[0] == 'b' ? 2 : 3;
            if (f.size() < 3 || f.size() > (in ? 4u : 3u)) {
                why = "usage: " + kind + (in ? ":EP:LEN[:DATA]" : ":EP:DATA");
                return false;
            }
            uint8_t ep = 0;
            if (!endpointOf(f[1], in, type, ep, why))
                return false;
            std::vector<uint8_t> data;
            if (in) {
                if (!number(f[2], DataPattern::MAX_BYTES, len)) {
                    why = "bad length " + f[2];
                    return false;
                }
                data.resize(len);
            } else if (!DataPattern::parse(f[2], data, why)) {
                return false;
            }
            size_t actual = 0;
            int rc = dev.transfer(ep, data.data(), data.size(), opt.timeoutMs, actual);
            if (!result(rc, why) || stalled)
                return !why.size();
            if (!in) {
                if (actual != data.size()) {
                    why = "sent " + std::to_string(actual) + " of " + std::to_string(data.size()) + " bytes";
                    return false;
                }
                return true;
            }
            data.resize(actual);
            return checkIn(data, f, 3, why);
        }
        // The range checks of the short steps are part of their conditions, so a wrong field count
        // or number falls through to the message at the end.
        if (kind == "set-config" && f.size() == 2 && number(f[1], 0xff, a))
            return result(dev.setConfiguration(static_cast<int>(a)), why);
        if (kind == "set-interface" && f.size() == 3 && number(f[1], 0xff, a) && number(f[2], 0xff, b))
            return result(dev.setInterface(static_cast<int>(a), static_cast<int>(b)), why);
        // The endpoint is passed on as written, unlike in endpointOf: IN endpoint 1 has to be
        // given as 0x81.
        if (kind == "clear-halt" && f.size() == 2 && number(f[1], 0xff, a))
            return result(dev.clearHalt(static_cast<uint8_t>(a)), why);
        if (kind == "sleep" && f.size() == 2 && number(f[1], 600000, a)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(a));
            return true;
        }
        why = "unknown or malformed step";
        return false;
    }

    UsbFsDevice& dev;
    const Options& opt;
    bool expectStall = false;
    bool stalled = false;
    std::string note;
};

int usage(const char* prog) {
    std::fprintf(stderr,
                 "usage: %s [--wait S] [--timeout MS] [--sysfs DIR] [--dev DIR] [--dump] VID:PID STEP...\n"
                 "       %s --pattern DATA\n"
                 "see the head of UsbTest.cpp for the steps\n",
                 prog, prog);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    Options opt;
    // Handled before the options because this form needs no device; it applies only when exactly
    // one DATA argument follows.
    if (argc == 3 && std::string(argv[1]) == "--pattern") {
        // Prints the bytes of a data spec in hex, for checking expectations.
        std::vector<uint8_t> data;
        std::string why;
        if (!DataPattern::parse(argv[2], data, why)) {
            std::fprintf(stderr, "%s\n", why.c_str());
            return 2;
        }
        std::printf("%s\n", hexOf(data, data.size()).c_str());
        return 0;
    }
    int i = 1;
    // Options end at the first argument without a leading "--", which must then be VID:PID.
    for (; i < argc && argv[i][0] == '-' && argv[i][1] == '-'; ++i) {
        const std::string o = argv[i];
        unsigned long v = 0;
        if (o == "--dump") {
            opt.dump = true;
        } else if (i + 1 >= argc) {
            // Every option except --dump takes a value, so none of the others can be the last
            // argument.
            return usage(argv[0]);
        } else if (o == "--wait" && number(argv[i + 1], 3600, v)) {
            opt.waitSeconds = static_cast<int>(v);
            ++i;
        } else if (o == "--timeout" && number(argv[i + 1], 600000, v)) {
            opt.timeoutMs = static_cast<unsigned>(v);
            ++i;
        } else if (o == "--sysfs") {
            opt.sysfs = argv[++i];
        } else if (o == "--dev") {
            opt.dev = argv[++i];
        } else {
            return usage(argv[0]);
        }
    }
    if (i >= argc)
        return usage(argv[0]);
    const std::vector<std::string> id = split(argv[i], ':');
    unsigned long vid = 0, pid = 0;
    // The added prefix makes both halves hexadecimal. A half typed as "0x1234" becomes "0x0x1234"
    // and an empty one becomes "0x"; parsing stops at an x in both cases, and number refuses them.
    if (id.size() != 2 || !number("0x" + id[0], 0xffff, vid) || !number("0x" + id[1], 0xffff, pid))
        return usage(argv[0]);
    ++i;

    UsbFsDevice::Location where;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(opt.waitSeconds);
    bool found = false;
    UsbFsDevice dev;
    int openRc = -ENODEV;
    // Tries until find and open succeed in the same pass. The deadline is tested after the
    // attempt, so --wait 0 still makes one.
    for (;;) {
        found = UsbFsDevice::find(opt.sysfs, static_cast<uint16_t>(vid), static_cast<uint16_t>(pid), where);
        // The device node follows the sysfs entry a moment later.
        if (found && (openRc = dev.open(opt.dev, where)) == 0)
            break;
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // found describes the last pass only, while openRc may stem from an earlier one, so this test
    // has to come first.
    if (!found) {
        std::printf("FAIL: no device %04lx:%04lx under %s within %d s\n", vid, pid, opt.sysfs.c_str(),
                    opt.waitSeconds);
        return 1;
    }
    if (openRc != 0) {
        std::printf("FAIL: cannot open %s/%03d/%03d: %s\n", opt.dev.c_str(), where.busnum, where.devnum,
                    std::strerror(-openRc));
        return 1;
    }
    std::printf("ok: found %04lx:%04lx at %s (bus %03d device %03d), speed %s, product \"%s\"\n", vid, pid,
                where.name.c_str(), where.busnum, where.devnum, where.speed.c_str(), where.product.c_str());
    std::fflush(stdout);

    StepRunner runner(dev, opt);
    // The steps share one open device, so a set-config or set-interface also affects the steps
    // after it. With no steps the exit status is 0, since the device was found and opened.
    for (; i < argc; ++i) {
        if (!runner.run(argv[i]))
            return 1;
    }
    return 0;
}
