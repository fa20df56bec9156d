// Forwarding of the board's trigger events and RS485 tags to the camera
// application's local HTTP interface.
//
// The requests run on the board task: while one is out, no board line is read.
// Each is therefore bounded by kForwardTimeout, so a camera application that
// accepts the connection and never answers costs one event, not the board.
// Pure functions and stateless senders; safe to call from any thread.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace act {

// Time limit of one forwarding request (connect and whole exchange). The camera
// application answers on loopback within milliseconds; 2 s drops a request
// only when it hangs, and bounds the pause in reading the board.
inline constexpr std::chrono::milliseconds kForwardTimeout{2000};

inline constexpr char kTriggerUrl[] = "http://localhost/api/v2/trigger";
inline constexpr char kTagUrl[] = "http://localhost/api/v2/tag";
inline constexpr char kTriggerSource[] = "DRUV6";
inline constexpr char kTagSource[] = "DRUV6Tag";

// Returns t as "2024-05-29T17:06:40.123+02:00": the wall-clock reading at
// offsetSeconds east of UTC, milliseconds truncated, the offset always as a
// sign and hours:minutes (never "Z").
std::string formatEventTime(std::chrono::system_clock::time_point t, long offsetSeconds);

// formatEventTime with the local zone's offset at t.
std::string eventTime(std::chrono::system_clock::time_point t);

// Returns s escaped as a query component: letters, digits and "-_.~" stay, a
// blank becomes "+", every other byte "%XX" with upper-case hex digits.
std::string escapeQueryComponent(std::string_view s);

// The full request texts of a trigger and of a tag.
std::string triggerRequest(const std::string& timestamp);
std::string tagRequest(const std::string& tag, const std::string& timestamp);

// Send the request (GET through env().http, kForwardTimeout) and drop the
// reply unread. A failure is logged and the event dropped.
void sendTrigger(const std::string& timestamp);
void sendTag(const std::string& tag, const std::string& timestamp);

}  // namespace act
