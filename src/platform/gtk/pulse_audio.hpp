#pragma once
// The audio layer over PulseAudio. The default sink's monitor source is the loopback of system
// audio; sources that monitor no sink are the microphones. Names shown and matched are the
// descriptions; streams open the internal names.
#include <string>

#include "desktop/audio.hpp"

namespace tesvar::platform::gtk {

struct PulseNames {
    std::string application;
    std::string thread;
};

class PulseAudioHost final : public AudioHost {
public:
    // `application_name` names the client to the sound server (streams are "<name> capture");
    // `thread_name` names each capture's worker thread.
    PulseAudioHost(std::string application_name, std::string thread_name);

    // None as well when no server answers.
    AudioDeviceHandle default_device(AudioDataFlow flow) override;
    Result<std::vector<AudioDeviceHandle>> input_devices() override;

private:
    PulseNames names_;
};

}  // namespace tesvar::platform::gtk
