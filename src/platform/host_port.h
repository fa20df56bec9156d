// Host addresses given by people and records: the one rule for a text that
// becomes the host of a URL the service requests, so that such a text can
// name a host and a port and nothing else (no path, query, user or scheme).
// Stateless; safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "platform/status.h"

namespace act {

// Checks that text is one host with an optional port:
//   host: an IPv4 address in dotted decimal (four numbers 0-255, no leading
//         zeros), an IPv6 address (in brackets; bare only when no port
//         follows), or a DNS name of letters, digits, hyphens and dots
//         (labels of 1 to 63 characters that neither begin nor end with a
//         hyphen, 253 characters at most, not read by the resolver as a
//         number: its last label is not all digits);
//   port: ":" and 1 to 5 digits, 1 to 65535.
// Returns OK, or an error that quotes text (bytes other than printable ASCII
// as \xNN, cut after kHostPortShown bytes): "\"<text>\" is not <what> (a host
// name or IP address with an optional port)".
Status checkHostPort(std::string_view text, std::string_view what);

// checkHostPort for the address of a camera module, which the product check
// takes and the video stations link and ask.
inline Status checkCameraAddress(std::string_view text) { return checkHostPort(text, "a camera address"); }

// How much of a refused text its error quotes.
inline constexpr size_t kHostPortShown = 100;

// "http://", hostPort and path joined, a bare IPv6 address put in brackets.
// For a text that checkHostPort accepted.
std::string httpUrl(std::string_view hostPort, std::string_view path);

}  // namespace act
