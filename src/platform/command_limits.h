// How long each program that the service runs and waits for may take: the one
// table of these bounds. A program still running at its bound counts as hung:
// its process group is ended (CommandRunner::run) and the step fails with
// "did not finish within ...". Each bound is far above the program's normal
// time, so only a hang reaches it, and low enough that a hung program never
// keeps an HTTP worker or a board task for long.
//
// Programs started and left running (the load test's stress programs, the
// GPIO set-up lines, the stop script's chmod) are not waited for and have no
// bound here; the service stop ends them.
#pragma once

#include <chrono>

namespace act::command_limits {

using namespace std::chrono_literals;

// sudo hostnamectl set-hostname: a D-Bus call to hostnamed, normally well under
// a second, a few seconds while the bus activates the daemon.
inline constexpr std::chrono::milliseconds kHostName = 30s;
// sudo systemctl restart of a host control service: waits for the unit's stop
// and start.
inline constexpr std::chrono::milliseconds kServiceRestart = 30s;
// lsblk of the product check's drive probe: reads sysfs only.
inline constexpr std::chrono::milliseconds kDriveListing = 10s;
// sudo chmod of a script or a serial device: sudo may look up the host name
// before it runs the command.
inline constexpr std::chrono::milliseconds kFileMode = 10s;
// stty of a serial device: a few ioctls, unless the driver of an unplugged
// device blocks the open.
inline constexpr std::chrono::milliseconds kLineSettings = 10s;
// sudo reset-druv.sh: power-cycles the board and waits for its USB device to
// come back.
inline constexpr std::chrono::milliseconds kBoardReset = 60s;
// sudo upload-script_4.sh: erases and writes the board's flash over its serial
// line, a minute or two at most for the largest firmware the board takes.
inline constexpr std::chrono::milliseconds kFirmwareFlash = 10min;

// How long the programs that run when the service stops, or that start
// afterwards, may still take: a quick read or chmod finishes, a hung one is
// ended.
inline constexpr std::chrono::milliseconds kStopGrace = 1s;
// How long a hung program's process group has after SIGTERM (which sudo
// passes on to the command it runs) before SIGKILL.
inline constexpr std::chrono::milliseconds kTermGrace = 1s;

}  // namespace act::command_limits
