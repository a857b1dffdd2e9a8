// Playing sounds through the window layer's sound output.
#include "platform/ui/sound.h"
#include "runtime/imaging/krsound.h"

namespace cvn {

bool TSound::Play() const {
  if (Status != 1) return false;
  return zem::ui::CurrentSoundOutput().PlayWave(Data.data(), Data.size());
}

}  // namespace cvn
