// The serial link to the DRUV6 board: the scan of the serial devices with its
// version handshake, the connect loop that resets the board between scans, and
// the stop that takes the board out of service and releases its port.
//
// The operations share the board state of board_state.h and are safe to call
// from several tasks; nothing serialises two scans, so a caller that takes the
// port for itself calls stopDruv6 first. Every task started here is joined
// before the operation returns.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "board/serial_port.h"

namespace act {

// Number of device paths scanned: the serial device prefix followed by 0..11.
inline constexpr int kSerialDeviceCount = 12;
// Given to stty with "-F" and the path: 8 data bits, 115200 baud, raw, no echo,
// no flow control.
inline constexpr char kSerialLineSettings[] =
    "cs8 115200 ignbrk -brkint -icrnl -imaxbel -opost -onlcr -isig -icanon -iexten -echo -echoe -echok "
    "-echoctl -echoke noflsh -ixon -crtscts";
// Lowest firmware version whose watchdog the service uses.
inline constexpr char kMinWatchdogVersion[] = "1.18.5";
// Pause between starting a reply reader and writing its query.
inline constexpr std::chrono::milliseconds kReplyReaderStartPause{500};
// How long the scan waits for one device's version reply before it counts the
// device as silent and goes on. The board answers within milliseconds; 2 s
// keeps a scan of twelve silent devices under half a minute.
inline constexpr std::chrono::milliseconds kVersionReplyBound{2000};
// Pause of the connect loop after a failed scan and a reset.
inline constexpr std::chrono::milliseconds kConnectRetryPause{10000};
// The board's reset script, relative to the working directory.
inline constexpr char kResetScript[] = "druv6_firmware/reset-druv.sh";

// Scans the device paths once, in order: sets the line, opens the device, asks
// for the firmware version and waits for it (kVersionReplyBound at most). The
// first device that answers is the board: runJwd is set from its version and
// the scan stops. Returns the open port of the board, or nullptr when no device
// answered (runJwd is then false).
std::shared_ptr<SerialPort> connectToSerial();

// Scans until a device answers, storing each scan's port in druv6Serial; after
// a failed scan resets the board (resetDruv6) and pauses kConnectRetryPause.
// Watches the board's run stop signal (boardRunStop) as it was when the loop
// began. Returns true once a device answered (druv6Serial holds its port);
// false when the board was stopped meanwhile (a port found by then is closed).
bool runConnectSerialLoop();

// Takes the board out of service like stopDruv6 but without ending the board's
// run, runs the reset script and puts the board back in service (enableDruv6).
// Called from inside the board task, which goes on afterwards.
void resetDruv6();

// Takes the board out of service: clears runJwd, ends the watchdog task, fires
// the board's run stop signal, waits delay (so the watchdog can write its
// last line), clears druvEnabled and druv6ReadRoutineEnabled and closes port
// (nullptr: none). Later writes to that port fail.
void stopDruv6(const std::shared_ptr<SerialPort>& port, std::chrono::milliseconds delay);

// stopDruv6 without firing the board's run stop signal: for the reset and the
// one-shot query's own stop, which must not end the board task they may run in.
void takeDruv6OutOfService(const std::shared_ptr<SerialPort>& port, std::chrono::milliseconds delay);

}  // namespace act
