#ifndef DBWSIM_SIM_IO_FRAME_JSON_HH_
#define DBWSIM_SIM_IO_FRAME_JSON_HH_

// CAN frames as JSON objects, one member per field of the frame's table, and the JSON Schema
// that describes those objects; for recordings that tools such as Foxglove plot directly.
//
// A field's value is a JSON number written exactly as `dbwsim decode` shows it: a scaled field
// as its physical value with the field's decimals (SteeringReport angle -12.5), anything else
// (flags, codes, enumerations, raw counts) as its integer count. The value names of an
// enumeration, the unit and the field's note are in the schema's description of the member.

#include <cstdint>
#include <string>

#include "dbwsim/can/frame_table.hh"

namespace dbwsim {
namespace io {

/// Appends the JSON object of a frame's data to `out`, e.g.
/// {"angle":-12.5,"angle_cmd":0.0,"speed":0.00,...}. Allocates only when `out` must grow.
void appendFrameJson(std::string& out, const dbwsim::can::FrameSpec& frame, const uint8_t data[8]);

/// The JSON Schema (draft 2020-12) of the objects appendFrameJson writes for `frame`; `title`
/// names it (e.g. "ford_cd4/SteeringReport").
std::string frameJsonSchema(const dbwsim::can::FrameSpec& frame, const std::string& title);

/// `text` as a JSON string literal, quotes included.
std::string jsonString(const std::string& text);

}  // namespace io
}  // namespace dbwsim

#endif  // DBWSIM_SIM_IO_FRAME_JSON_HH_
