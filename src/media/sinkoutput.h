#pragma once
// The desktop's sound server as the players' sound system: each output is
// a QAudioSink on the default audio device (PulseAudio underneath), fed by a
// thread of its own. Several outputs may play together.

#include "media/soundoutput.h"

#include <memory>

namespace media {

std::unique_ptr<SoundSystem> NewSinkSoundSystem();

} // namespace media
