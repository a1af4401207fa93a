#ifndef DBWSIM_PLATFORM_DESCRIBE_HH_
#define DBWSIM_PLATFORM_DESCRIBE_HH_

// The frame describer of the decode tool and the recorders, for every platform, from the
// platform's definition.

#include <cstdint>

#include "dbwsim/can/frame_text.hh"
#include "dbwsim/platform/definition.hh"

namespace dbwsim {

/// Describes one frame of a platform for a human reader, from its frame tables. Scaled fields
/// are shown as the physical quantity in the field's own unit (deg, km/h, rad/s, ...), with the
/// sign conventions of the wire undone (an AccelReport lateral field of -50 counts reads
/// 0.50 m/s^2); enumerations with their value names. Brake and throttle commands also show what
/// the platform reads from them (through its brake meaning table and pedal tables), a Kiv
/// command its values in the units its mode bits select. A field the platform always sends as 0
/// is named in the frame's note; a frame of the dialect the platform does not send is still
/// described, with a note. Every other id gives known = false, name "unknown id" and no fields.
can::FrameDescription describeFrame(const PlatformDefinition& def, uint32_t id,
                                    const uint8_t data[8]);

}  // namespace dbwsim

#endif  // DBWSIM_PLATFORM_DESCRIBE_HH_
