#ifndef DBWSIM_FORD_DESCRIBE_HH_
#define DBWSIM_FORD_DESCRIBE_HH_

#include <cstdint>

#include "dbwsim/Platforms.hh"
#include "dbwsim/can/FrameTable.hh"
#include "dbwsim/can/FrameText.hh"

namespace dbwsim {
namespace ford {

using can::Field;
using can::FrameDescription;

/// The frames a Ford platform speaks (its tables, the Kiv frames included); empty for a
/// platform of another dialect.
can::Span<can::FrameSpec> framesOf(Platform platform);

/// Describes one frame of the Ford dialect for a human reader, from the frame tables. Scaled
/// fields are shown as the physical quantity in the field's own unit (deg, km/h, rad/s, ...),
/// with the sign conventions of the wire undone (an AccelReport lateral field of -50 counts
/// reads 0.50 m/s^2); enumerations with their value names. Brake and throttle commands also
/// show what the given platform reads from them, a Kiv command its values in the units its
/// mode bits select. The position frames, which P5 does not send, are still described for P5
/// (with a note); every other id not of the platform gives known = false, name "unknown id"
/// and no fields.
FrameDescription describeFrame(Platform platform, uint32_t id, const uint8_t data[8]);

}  // namespace ford
}  // namespace dbwsim

#endif  // DBWSIM_FORD_DESCRIBE_HH_
