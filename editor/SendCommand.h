#pragma once

#include "bus/BusAdapter.h"
#include "editor/HexText.h"

namespace pcmd {

// Pause after every message that went to WriteMessage.
inline constexpr std::int32_t kPauseAfterMessageMs = 20;

// The Send command: set up the port, reset the controller, write Dev, Adr and the data fields
// up to the first one not filled, then pause. Writes nothing unless Dev, Adr and field 3 hold
// a byte.
void Send(const FieldTexts& fields, BusAdapter& bus);

}  // namespace pcmd
