// A car park of another build that runs now, planted under this build's names in /dev/shm and
// held as one of its users holds it: the fixture of the layouts' cases and of the 1.0.0 car park's.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "block_layout.h"
#include "car_park_fixture.h"
#include "shared_object.h"

namespace drux::test {

// A car park started by another build of the library, of another layout, that runs now (the
// test holds the block as one of its users does): a load neither joins it nor changes a byte
// of it, nor its mode (a mode that a umask left is put right only on an object that is joined).
// It says which layouts meet and what to do, and ends with status 1.
struct OtherLayout {
    const char* name;
    std::int32_t layoutVersion, recordSlots, recordSeconds;
    std::string theirs;  // how the line names their layout
    mode_t mode = 0600;
    friend std::ostream& operator<<(std::ostream& os, const OtherLayout& c) { return os << c.name; }
};

class OtherCarPark : public CarParkTest {
protected:
    void TearDown() override {
        if (users_ >= 0) close(users_);
        CarParkTest::TearDown();
        if (!path_.empty()) unlink(path_.c_str());
    }
    // Makes the object of that name hold content, and holds it as one of its users does.
    void plantInUse(const std::string& what, std::string content, mode_t mode = 0600) {
        plantAt("/dev/shm" + os::objectName(what), std::move(content), mode);
    }
    void plantAt(const std::string& path, std::string content, mode_t mode = 0600) {
        unlink(path.c_str());
        path_ = path;
        content_ = std::move(content);
        users_ = open(path.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
        ASSERT_GE(users_, 0);
        ASSERT_EQ(write(users_, content_.data(), content_.size()), static_cast<ssize_t>(content_.size()));
        ASSERT_EQ(fchmod(users_, mode), 0);
        struct flock user {};
        user.l_type = F_RDLCK;
        user.l_whence = SEEK_SET;
        user.l_start = os::usersByte;
        user.l_len = 1;
        ASSERT_EQ(fcntl(users_, F_OFD_SETLK, &user), 0);
    }
    // The block, as that car park has it.
    void plant(const OtherLayout& c) {
        std::string content(2 * os::blockObjectSize, '\x5A');
        SharedBlock header{};
        header.fields = initialMonitorBlock;
        header.fields.initialising = 0;
        header.fields.attachCount = 3;
        header.layoutVersion = c.layoutVersion;
        header.recordSlots = c.recordSlots;
        header.recordSeconds = c.recordSeconds;
        std::memcpy(content.data(), &header, sizeof header);
        plantInUse("block", std::move(content), c.mode);
    }
    int users_ = -1;
    std::string content_;
    std::string path_;
};

}  // namespace drux::test
