/*
 * Writes the trace lines that may need converting or dropping.
 */
#include "trace_line.h"

namespace drux {
namespace {

bool wantsUtf8() {
    // Threads racing here still initialise it once; a later encoding change goes unnoticed.
    static const bool utf8 = consoleWantsUtf8();
    return utf8;
}

}  // namespace

void writeConvertedText(std::string_view latin1) { writeForConsole(latin1, wantsUtf8()); }

void writeNotificationLine(std::string_view ascii) {
    if (!standardOutputFree()) return;
    journalLine(ascii);
    writeStandardOutput(ascii.data(), ascii.size());
}

}  // namespace drux
