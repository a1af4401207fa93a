#ifndef DBWSIM_FCA_DESCRIBE_HH_
#define DBWSIM_FCA_DESCRIBE_HH_

#include <cstdint>

#include "dbwsim/Platforms.hh"
#include "dbwsim/can/FrameTable.hh"
#include "dbwsim/can/FrameText.hh"

namespace dbwsim {
namespace fca {

/// The frames an FCA platform speaks (its tables, the Kiv frames included); empty for a
/// platform of another dialect.
can::Span<can::FrameSpec> framesOf(Platform platform);

/// Describes one frame of the FCA dialect for a human reader, from the frame tables, as
/// ford::describeFrame does for the Ford dialect: brake and throttle commands also show what
/// the given platform reads from them (WK2 a deceleration, RU a pedal position and its torque
/// through the FCA table; "command none" for a type the platform does not read). Every id not
/// of the platform gives known = false, name "unknown id" and no fields.
can::FrameDescription describeFrame(Platform platform, uint32_t id, const uint8_t data[8]);

}  // namespace fca
}  // namespace dbwsim

#endif  // DBWSIM_FCA_DESCRIBE_HH_
