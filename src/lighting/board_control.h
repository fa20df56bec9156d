// BoardControl: what the lighting and the illuminator status need of the
// board in service: its commands, its reported outputs and the lighting's own
// state, which the board keeps for as long as it lives. Board implements it;
// tests put a fake board in its place.
//
// Implementations are safe for concurrent use without external synchronization.
#pragma once

#include <string>

#include "lighting/lighting_state.h"
#include "lighting/output_mirrors.h"
#include "platform/status.h"

namespace act {

class BoardControl {
 public:
  virtual ~BoardControl() = default;

  // The board is in service: commands are written.
  virtual bool inService() const = 0;

  // Writes command (and " " value when not empty) and waits for a reply whose
  // head begins with check (the command when check is empty). Returns OK when
  // a reply came and, when compareCommand or compareValue is given, both are
  // and equal its head and value; Unavailable when no reply came in time or
  // it said otherwise; the write's error. Writes nothing and returns
  // Unavailable when the board is not in service, InvalidInput when a text
  // holds a control character.
  virtual Status command(const std::string& command, const std::string& value, const std::string& check = "",
                       const std::string& compareCommand = "", const std::string& compareValue = "") = 0;

  // The outputs as the board last reported them.
  virtual OutputMirrors& mirrors() = 0;

  // The day/night decision and LED 1's first-run flags.
  virtual LightingState& lighting() = 0;
};

}  // namespace act
