#pragma once

// What the two halves of the simulated host's bridge say to each other over a local TCP
// connection: the Windows half (bridge_main.cpp, installed under Wine as wsl.exe, powershell.exe,
// icacls.exe and attrib.exe, and the tests' SimHost) and the Linux half (bridge.cpp,
// `winsim-bridge`), which runs the Linux build of the simulated host.
//
// Every message is a frame: one byte of kind, four bytes of length (little-endian), the payload.
//   Windows -> Linux: 'R' once, the request, a JSON object:
//       {"argv": ["/bin/ln", "-s", ...]}                          a Linux program as it stands
//       {"tool": "wsl", "commandLine": "<raw text after the program name>"}
//                                                                 a simulated tool, split from the
//                                                                 raw text by the Windows rules
//       and with either: "env": {"NAME": "value", ...} (added to the Linux side's environment),
//       "parentPid": the Windows process id of the tool's parent (ORVANE_SIM_PARENT_PID).
//   Linux -> Windows: 'O' standard output bytes, 'E' standard error bytes, as they come; then 'X'
//       once, four bytes: the Windows exit code (a Linux exit status 255 is -1, 0xFFFFFFFF, as a
//       Windows tool's -1; a program ended by a signal is 0xC0000005, as a crash).
// The Linux side ends the program (SIGKILL) when the connection goes before it has ended: a
// Windows half that was killed kills its Linux program, as ending wsl.exe ends its command.

#include <array>
#include <cstdint>

namespace winsim::bridge {

constexpr char kRequest = 'R';
constexpr char kStandardOutput = 'O';
constexpr char kStandardError = 'E';
constexpr char kExit = 'X';

// Larger frames are refused: no request or chunk of output comes near it.
constexpr std::uint32_t kMaxFrame = 64u * 1024u * 1024u;

// The Windows exit code of a program that crashed.
constexpr std::uint32_t kCrashExitCode = 0xC0000005u;

// A 32-bit number as the frames carry it (a payload's length, the exit frame's code).
inline std::array<char, 4> littleEndian(std::uint32_t value) {
    return {char(value & 0xff), char((value >> 8) & 0xff), char((value >> 16) & 0xff),
            char((value >> 24) & 0xff)};
}
inline std::uint32_t fromLittleEndian(const char *bytes) {
    const auto *b = reinterpret_cast<const unsigned char *>(bytes);
    return std::uint32_t(b[0]) | (std::uint32_t(b[1]) << 8) | (std::uint32_t(b[2]) << 16) |
           (std::uint32_t(b[3]) << 24);
}

// A frame's five bytes before its payload.
inline std::array<char, 5> frameHeader(char kind, std::uint32_t payloadSize) {
    const std::array<char, 4> size = littleEndian(payloadSize);
    return {kind, size[0], size[1], size[2], size[3]};
}

} // namespace winsim::bridge
