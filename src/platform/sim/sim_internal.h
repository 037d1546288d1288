// What the chip models tell the simulated machine.
#pragma once

namespace sim::detail {

// A model's outputs may have changed: recompute the interrupt lines and
// serve what the processor may take now.
void changed();

}  // namespace sim::detail
