// The DRUV6 board's command set and reply forms, in one place.
//
// The board speaks lines of text: every line written ends in one line feed, a
// reply is a head, ":" and a value (blanks around the value do not count). For a
// "get" line the head is the queried name; for "set" and "send" lines it is the
// line as written. Plain constants; safe to use from any thread.
#pragma once

namespace act::druv6 {

// Line and reply framing.
inline constexpr char kLineEnd = '\n';
inline constexpr char kReplySeparator = ':';
inline constexpr char kOk[] = "ok";  // reply value of a successful set

// One-shot queries: "get " and the name; the reply carries the name as head, or
// comes as a bare line matching the pattern.
inline constexpr char kGet[] = "get ";
inline constexpr char kVersionName[] = "version";
inline constexpr char kVersionPattern[] = R"(^[0-9]+\.[0-9]+(\.[0-9]+)*$)";
inline constexpr char kPartNumberName[] = "pn";
inline constexpr char kPartNumberPattern[] = "^[dD][rR][uU][vV]6*$";
inline constexpr char kTarnPartNumberName[] = "tarn-pn";
inline constexpr char kTarnPartNumberPattern[] = "^[tT][aA][rR][nN].*$";

// Outputs: "get NAME" answers "NAME: VALUE"; "set NAME VALUE" answers
// "set NAME VALUE: ok". Switches take "0" or "1" (led1_mi reports "on"/"off"),
// the "_int" outputs a decimal intensity.
inline constexpr char kSet[] = "set ";
inline constexpr char kLed1[] = "led1";
inline constexpr char kLed1Af[] = "led1_af";
inline constexpr char kLed1Mi[] = "led1_mi";
inline constexpr char kLed1Int[] = "led1_int";
inline constexpr char kLed2[] = "led2";
inline constexpr char kLed2Int[] = "led2_int";
inline constexpr char kIlm1[] = "ilm1";
inline constexpr char kIlm1Int[] = "ilm1_int";
inline constexpr char kIlm2[] = "ilm2";
inline constexpr char kIlm2Int[] = "ilm2_int";
inline constexpr char kSwitchOn[] = "1";
inline constexpr char kSwitchOff[] = "0";
inline constexpr char kLed1MiOn[] = "on";

// Relay 1: "set relay1 on" / "set relay1 off"; the reply head begins "set relay1".
inline constexpr char kRelayCommand[] = "set relay1";
inline constexpr char kRelayOn[] = "on";
inline constexpr char kRelayOff[] = "off";

// Wiegand output: "send wiegand 0b" and the code.
inline constexpr char kWiegandCommand[] = "send wiegand";
inline constexpr char kWiegandCodePrefix[] = "0b";

// Trigger input 1 mode: "set trigger1_mode MODE".
inline constexpr char kTriggerModeCommand[] = "set trigger1_mode";
inline constexpr char kTriggerModeDisabled[] = "disabled";
inline constexpr char kTriggerModeRising[] = "rising";
inline constexpr char kTriggerModeOff[] = "off";

// Watchdog: the time-out is an exchange; arming, disarming and feeding are
// written straight to the port and get no reply.
inline constexpr char kJwdTimerCommand[] = "set jwd_timer";
inline constexpr char kJwdTimeoutMs[] = "30000";
inline constexpr char kJwdEnable[] = "set jwd_enable 1";
inline constexpr char kJwdDisable[] = "set jwd_enable 0";
inline constexpr char kJwdClear[] = "clear jwd";

// Illuminator device info over RS485: "send rs485 DeviceInfo=?".
inline constexpr char kDeviceInfoCommand[] = "send rs485";
inline constexpr char kDeviceInfoValue[] = "DeviceInfo=?";
inline constexpr char kDeviceInfoCheck[] = "send rs485 DeviceInfo=?";

// Unsolicited lines.
inline constexpr char kEventTriggerPrefix[] = "event trigger";  // a line starting so: trigger fired
inline constexpr char kTagPrefix[] = "rs485: #";                // a tag follows, "#" at both ends
inline constexpr char kRs485Marker[] = "rs485:";                // with kDeviceInfoMarker: device info
inline constexpr char kDeviceInfoMarker[] = "DeviceInfo";
inline constexpr char kDeviceInfoSeparator = '=';

}  // namespace act::druv6
