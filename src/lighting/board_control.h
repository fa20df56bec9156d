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

namespace act {

class BoardControl {
 public:
  virtual ~BoardControl() = default;

  // The board is in service: commands are written.
  virtual bool inService() const = 0;

  // Writes command (and " " value when not empty) and waits for a reply whose
  // head begins with check (the command when check is empty). Returns true
  // only when a reply came and compareCommand and compareValue are both given
  // and equal its head and value. Writes nothing and returns false when the
  // board is not in service or a text holds a control character.
  virtual bool command(const std::string& command, const std::string& value, const std::string& check = "",
                       const std::string& compareCommand = "", const std::string& compareValue = "") = 0;

  // The outputs as the board last reported them.
  virtual OutputMirrors& mirrors() = 0;

  // The day/night decision and LED 1's first-run flags.
  virtual LightingState& lighting() = 0;
};

}  // namespace act
