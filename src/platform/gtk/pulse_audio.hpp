#pragma once
// The audio layer over PulseAudio. The default sink's monitor source is the loopback of system
// audio; sources that monitor no sink are the microphones. Names shown and matched are the
// descriptions; streams open the internal names.
#include <string>

#include "desktop/audio.hpp"

namespace tesvar::platform::gtk {

class PulseAudioHost final : public AudioHost {
public:
    explicit PulseAudioHost(std::string application_name = "Tesvar");

    // None as well when no server answers.
    AudioDeviceHandle default_device(AudioDataFlow flow) override;
    Result<std::vector<AudioDeviceHandle>> input_devices() override;

private:
    std::string application_name_;
};

}  // namespace tesvar::platform::gtk
