#pragma once
// The program's media engine: the desktop's sound server, and CD drives
// through the CD reader library. Made on first use on the user-interface
// thread; every device is closed before the application object goes.

namespace media {
class MediaEngine;
}

namespace playback {

media::MediaEngine &ProgramMedia();

} // namespace playback
