// The device's name on the host: its static host name and the device id file
// that the camera application reads.
//
// Both reach the host only through env() (commands and the home root), so tests
// run them against fakes and temporary folders. Stateless; safe for concurrent
// use, though two concurrent calls leave whichever name was set last.
#pragma once

#include <string>

#include "platform/status.h"

namespace act {

// The device name of a serial number: "VEL-" followed by it.
std::string deviceName(const std::string& serialNumber);

// Sets the static host name with "sudo hostnamectl set-hostname" (the name as
// one argument, no shell), then restarts the two host control services whatever
// that gave. Returns OK, or the error of hostnamectl (start failure or exit
// status); the restarts' results are not looked at.
Status setHostName(const std::string& hostname);

// Writes hostname and a line feed into morvo/discovery/device-id.cfg of the
// first home folder (entries of env().paths.homeRoot in name order, names
// starting with "." skipped) where that folder exists. Returns OK after the
// first successful write; the listing error; or "Path not found" when no home
// folder takes the file.
Status updateDeviceID(const std::string& hostname);

}  // namespace act
