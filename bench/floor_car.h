// A floor's car (floor.h, win32/windows_floor.cpp): what it tests and stores, and its lines, each
// line's bytes and their number fixed when the floor is built. The lines with a count come from
// a table of every count the car park can hold, so that a car costs a floor no copying, no
// formatting and no length to work out.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

// What a car tests and changes under the mutex, as the monitor's biler, fuld, tomt and
// stopRequested.
struct FloorCars {
    std::int32_t biler, fuld, tomt, stopRequested;
};

inline constexpr std::int32_t floorPladser = 10;

// One line of a floor, its bytes and their number fixed when the floor is built.
struct FloorLine {
    char text[96] = {};
    std::size_t size = 0;
};

// The lines "<head><n><tail>" for n = 0 to floorPladser, made by the compiler.
constexpr std::array<FloorLine, floorPladser + 1> floorCountLines(std::string_view head, std::string_view tail) {
    std::array<FloorLine, floorPladser + 1> lines{};
    for (std::int32_t n = 0; n <= floorPladser; ++n) {
        FloorLine& line = lines[static_cast<std::size_t>(n)];
        for (const char c : head) line.text[line.size++] = c;
        if (n >= 10) line.text[line.size++] = static_cast<char>('0' + n / 10);
        line.text[line.size++] = static_cast<char>('0' + n % 10);
        for (const char c : tail) line.text[line.size++] = c;
    }
    return lines;
}

// The three lines with a count, for every count the car park can hold.
using FloorCountLines = std::array<FloorLine, floorPladser + 1>;
inline constexpr FloorCountLines floorCriticalLines =
    floorCountLines("Start paa bil koerer ind - Critical section biler= ", " pladser 10\n");
inline constexpr FloorCountLines floorInLines = floorCountLines("Bil koert ind nu - der er nu ", " biler\n");
inline constexpr FloorCountLines floorOutLines = floorCountLines("Bil koert ud nu - der er nu ", " biler\n");
