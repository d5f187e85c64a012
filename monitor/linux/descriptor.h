// File descriptors, the way every piece of the Linux side uses them.
#pragma once

#include <string_view>

namespace drux::os {

// Writes all of the bytes, going on after a signal interrupts the write and after a short
// write. False when the write fails (the reader has gone, the disk is full).
bool writeAll(int fd, std::string_view bytes);

// A descriptor from 0 to 2 moved above them (closing the original): a program started with its
// standard output (or input, or error) closed would otherwise get a shared object on that
// number, and its trace lines would be written into the car park. Negative stays negative.
int moveAboveStandardStreams(int fd);

}  // namespace drux::os
