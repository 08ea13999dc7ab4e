#pragma once
// The fuzz entry points, one per reader of outside input, and their seed
// inputs. Each entry point takes one input and must return, whatever the
// bytes: no crash, no hang, no read outside the input (the sanitizer build
// checks the last).
//
//   frames  what a hub sends: frames (plain and LZ4), then each message
//           through the protocol handler's server-message handlers
//   usbip   a device stream from the kernel (USB/IP commands with their
//           data) and server replies turned into the kernel's answers
//   mdns    multicast-DNS response datagrams
//   api     local text-API request lines (with payload XML in EVT)
#include <cstdint>
#include <string>
#include <vector>

namespace readerfuzz {

// Set up what the reader needs once per process; false for an unknown name.
bool begin(const std::string& reader);
void runOne(const std::string& reader, const uint8_t* data, size_t size);
void end(const std::string& reader);
std::vector<std::vector<uint8_t>> seeds(const std::string& reader);
const std::vector<std::string>& readers();

} // namespace readerfuzz
