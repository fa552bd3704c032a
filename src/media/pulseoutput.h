#pragma once
// The desktop's sound server as the players' sound system, spoken to with
// libpulse: each output is a playback stream on the server's default sink,
// fed from a threaded main loop of its own ("qorv-sound"). Several outputs
// may play together.
//
// Nothing is kept between plays that a missing server could spoil: an
// output connects at its first Start and again at any Start after its
// connection failed, and the output count asks the server each time, so a
// server that starts after the program is found at the next play. Servers
// are never spawned.

#include "media/soundoutput.h"

#include <memory>

namespace media {

std::unique_ptr<SoundSystem> NewPulseSoundSystem();

} // namespace media
