#ifndef DBWSIM_SIM_IO_DBC_HH_
#define DBWSIM_SIM_IO_DBC_HH_

// `dbwsim dbc --platform NAME [-o FILE]`: a DBC file of the platform's CAN dialect, written
// from the same frame tables the codecs use, so that any CAN tool can read a recorded bus.
//
// Every command and report frame the platform speaks is a message (standard identifier, the
// length its sender uses), sent by the node DRIVER (commands) or VEHICLE (reports); every
// field of its layout is a little-endian signal with its signedness, its scale and offset at
// full double precision, its unit and, for enumerations, a value table. A field whose scale
// depends on another field is given as raw counts with the scales in its comment.

#include <ostream>
#include <string>

#include "platform.hh"

namespace dbwsim {
namespace io {

/// The DBC text of a platform whose codecs exist.
std::string dbcText(Platform platform, dbwsim::can::Span<dbwsim::can::FrameSpec> frames);

/// Runs the dbc command: writes to `out` when `file` is empty, else to FILE (through
/// FILE.partial; a folder or a second "-" is refused). Returns 0; 1 with one message on
/// `err` for an unknown platform, a platform without codecs or a file that
/// cannot be used; 2 when the text could not be written out (a full disk, a closed pipe).
int runDbc(const std::string& platform, const std::string& file, std::ostream& out,
           std::ostream& err);

}  // namespace io
}  // namespace dbwsim

#endif  // DBWSIM_SIM_IO_DBC_HH_
