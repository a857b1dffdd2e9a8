// The form filters applied to the window layer: menus and tool bars are
// rebuilt by the filter (filters.h); an accelerator table of Windows
// virtual-key codes and flags becomes the layer's table of keys.
#pragma once

#include <cstdint>

#include "platform/ui/resources.h"
#include "runtime/forms/filters.h"

namespace cvn {

// The layer's key for an accelerator key: a virtual-key code (VIRTKEY) or a
// character; 0 for a code the layer has no key for.
int LayerKeyOf(uint16_t key, bool virtualKey);

// The table's accelerators as the layer's; entries without a layer key are
// left out.
zem::ui::AccTemplate LayerAccelerators(const TAccTable& table);

}  // namespace cvn
