// The board service's pauses and bounds, and what the scan writes to each
// serial device. Constants only.
#pragma once

#include <chrono>

namespace act {

// How long a query that waits for the connection keeps scanning.
inline constexpr std::chrono::milliseconds kConnectWaitLimit{20000};
// Pause between opening a device and writing its version query.
inline constexpr std::chrono::milliseconds kReplyReaderStartPause{500};
// How long the scan waits for one device's version reply before it counts the
// device as silent and goes on. The board answers within milliseconds; 2 s
// keeps a scan of twelve silent devices under half a minute.
inline constexpr std::chrono::milliseconds kVersionReplyBound{2000};
// How long a caller waits for the version read that starts a run: the
// connect loop's scanning, and a last scan's reply.
inline constexpr std::chrono::milliseconds kVersionReadBound = kConnectWaitLimit + 2 * kVersionReplyBound;
// How long a one-shot query waits for its reply.
inline constexpr std::chrono::milliseconds kQueryReplyBound{1100};
// How long a command waits for its reply.
inline constexpr std::chrono::milliseconds kCommandDeadline{3000};
// Pause of the connect loop after a failed scan and a reset.
inline constexpr std::chrono::milliseconds kConnectRetryPause{10000};
// Pauses of the initialisation: after connecting, and after the trigger mode
// and the lighting have been set.
inline constexpr std::chrono::milliseconds kInitSettlePause{10000};
inline constexpr std::chrono::milliseconds kInitStepPause{2000};
// How long the initialisation may take after the version answer: a scan, the
// pauses, and the trigger mode and first lighting command at their deadlines.
inline constexpr std::chrono::milliseconds kInitialiseBound =
    kReplyReaderStartPause + kVersionReplyBound + kInitSettlePause + 2 * kInitStepPause + 2 * kCommandDeadline;
// Watchdog tick: feeding period and the pause before arming.
inline constexpr std::chrono::milliseconds kWatchdogTick{3000};
// Number of device paths scanned: the serial device prefix followed by 0..11.
inline constexpr int kSerialDeviceCount = 12;
// Given to stty with "-F" and the path: 8 data bits, 115200 baud, raw, no echo,
// no flow control.
inline constexpr char kSerialLineSettings[] =
    "cs8 115200 ignbrk -brkint -icrnl -imaxbel -opost -onlcr -isig -icanon -iexten -echo -echoe -echok "
    "-echoctl -echoke noflsh -ixon -crtscts";
// How long the reader may take over one line before it counts as stuck. Its
// handlers queue events and store states; the longest wait they have is for
// room in a full forwarding queue, about one camera request (kForwardTimeout).
inline constexpr std::chrono::seconds kReaderStuckBound{20};
// Lowest firmware version whose watchdog the service uses.
inline constexpr char kMinWatchdogVersion[] = "1.18.5";

}  // namespace act
