#include "playback/programmedia.h"

#include "media/mediaengine.h"
#include "media/pulseoutput.h"
#include "playback/cdaudiodrive.h"

#include <QCoreApplication>

#include <memory>

namespace playback {

namespace {

struct Program {
    std::unique_ptr<media::SoundSystem> sound = media::NewPulseSoundSystem();
    media::MediaEngine engine{*sound, &OpenCdDrive};
};

Program &program()
{
    static Program p;
    return p;
}

// Sounds end, and their threads are joined, while the application is still there.
void closeAll() { program().engine.CloseAll(); }

} // namespace

media::MediaEngine &ProgramMedia()
{
    Program &p = program();
    static const bool registered = (qAddPostRoutine(closeAll), true);
    Q_UNUSED(registered);
    return p.engine;
}

} // namespace playback
