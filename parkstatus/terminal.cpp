// The part of the live board's terminal that is the same on every platform: how a picture is put
// on it, in place on a screen of its own or one plain picture after the other.
#include "terminal.h"

namespace drux::board {

bool Terminal::show(const std::vector<std::string>& lines) {
    std::string frame;
    for (const std::string& line : lines) frame += line + "\n";
    if (frame == shown_) return true;
    std::string text;
    if (fullScreen_) {
        // Each line on its own row, the row cleared first: a line as wide as the screen leaves
        // the cursor on its last column, where a clear would take the line's last character.
        for (std::size_t i = 0; i < lines.size(); ++i) {
            text += "\x1b[" + std::to_string(i + 1) + ";1H\x1b[K" + lines[i];
        }
        if (static_cast<int>(lines.size()) < screen_.height) {
            text += "\x1b[" + std::to_string(lines.size() + 1) + ";1H\x1b[J";  // and nothing left below
        }
    } else {
        text = frame + "\n";  // a blank line between two pictures
    }
    const Written written = write(text);
    if (written != Written::whole) {
        // Half a picture on the screen: the next one is drawn whole.
        shown_.clear();
        return written == Written::interrupted;
    }
    shown_ = frame;
    return true;
}

}  // namespace drux::board
