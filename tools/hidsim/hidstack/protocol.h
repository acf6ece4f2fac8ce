#pragma once
// What the device server and the stub hid.dll and cfgmgr32.dll say to each
// other (README.md, "On Windows"). Two channels:
//
// - The control pipe \\.\pipe\<prefix> (HIDSIM_PIPE names the prefix): one
//   request per connection, one answer, both UTF-8 text. "list" and
//   "list-size" give the interface paths of the devices plugged in now, one
//   per line ("list" is an enumeration, and logged as one); "device <name>"
//   and "node <instance id>" give a device's DeviceAnswer, found by its pipe
//   name (as a handle reports it, or its interface path) or its device
//   instance id; "quit" ends the server.
// - A device's own pipe: the stub's HidD_SetNumInputBuffers, which hidapi
//   calls only on the handle it opened to read, sends "start"; the server
//   answers "ok" and streams one report per message from then on, or
//   "refused" (an injected open failure).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hidsim::hidstack {

inline constexpr std::string_view kList = "list";
inline constexpr std::string_view kListSize = "list-size";
inline constexpr std::string_view kDevice = "device";
inline constexpr std::string_view kNode = "node";
inline constexpr std::string_view kQuit = "quit";
inline constexpr std::string_view kStart = "start";
inline constexpr std::string_view kStarted = "ok";
inline constexpr std::string_view kRefused = "refused";

// One top-level collection of a simulated device, as Windows describes it.
struct DeviceAnswer {
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::uint16_t version = 0;
    std::uint16_t usagePage = 0;
    std::uint16_t usage = 0;
    int reportId = 0;                // 0 = unnumbered
    std::uint16_t reportLength = 0;  // InputReportByteLength: the ID byte (or 0) included
    std::string instanceId;          // the device instance id of its HID node
    std::string manufacturer;        // UTF-8, as are the others
    std::string product;
    std::string serial;
};

std::string encode(const DeviceAnswer& answer);
// nullopt for the answer to an unknown name, or text that is not an answer.
std::optional<DeviceAnswer> decodeDevice(std::string_view text);

// The pipe's name as a key: without "\\.\pipe", '/' as '\', ASCII letters in
// lower case, as Windows compares pipe names.
std::string pipeKey(std::string_view name);

// Lines of a text, without their line ends.
std::vector<std::string> lines(std::string_view text);

}  // namespace hidsim::hidstack
