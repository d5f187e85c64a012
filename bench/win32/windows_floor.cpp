// The Windows floor, for bench/wine_cost.sh: a car's work in the Windows build and nothing else.
// The same lines, one WriteFile each into standard output; a named mutex, waited for and
// released around the same tests and stores of a count and two flags, which live in memory
// shared by name; the same 10 ms polling sleeps. It reads the test driver's commands and
// answers them as the driver does, so that the script times both programs the same way:
//
//   drive in|out N   N entries (or exits) back to back, then "driver: drove in|out N"
//   exit N           ends with status N
//
// Every other line (the car park's start key, which the driver's library reads) is let be.
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include "floor_car.h"

namespace {

HANDLE output = INVALID_HANDLE_VALUE;
HANDLE mutex = nullptr;
FloorCars* cars = nullptr;

std::int32_t get(std::int32_t& field) { return std::atomic_ref<std::int32_t>(field).load(); }
void put(std::int32_t& field, std::int32_t value) { std::atomic_ref<std::int32_t>(field).store(value); }

void writeBytes(const char* bytes, std::size_t size) {
    DWORD written = 0;
    WriteFile(output, bytes, static_cast<DWORD>(size), &written, nullptr);
}
template <std::size_t Size>
void writeLine(const char (&literal)[Size]) {
    writeBytes(literal, Size - 1);
}
// The batches of the script keep the count within the car park's limits, inside the tables.
void writeCountLine(const FloorCountLines& lines, std::int32_t n) {
    const FloorLine& line = lines[static_cast<std::size_t>(n < 0 ? 0 : n > floorPladser ? floorPladser : n)];
    writeBytes(line.text, line.size);
}

void lock() { WaitForSingleObject(mutex, INFINITE); }
void unlock() { ReleaseMutex(mutex); }

bool waitWhile(std::int32_t& flag) {
    while (get(flag) != 0) {
        Sleep(10);
        if (get(cars->stopRequested) != 0) return false;
    }
    return true;
}

void carIn() {
    FloorCars& c = *cars;
    writeLine("Start paa bil koerer ind\n");
    lock();
    writeCountLine(floorCriticalLines, get(c.biler));
    while (get(c.biler) >= floorPladser) {
        writeLine("P-hus fuld indk\xF8rsel venter\n");
        unlock();
        if (!waitWhile(c.fuld)) return;
        lock();
    }
    const std::int32_t biler = get(c.biler) + 1;
    const bool nowFull = biler >= floorPladser;
    put(c.tomt, 0);
    put(c.biler, biler);
    if (nowFull) put(c.fuld, 1);
    writeCountLine(floorInLines, biler);
    if (nowFull) writeLine("P-hus fuld\n");
    unlock();
    writeLine("Slut paa bil koerer ind\n");
}

void carOut() {
    FloorCars& c = *cars;
    writeLine("Start paa bil koerer ud\n");
    lock();
    while (get(c.biler) <= 0) {
        writeLine("P-hus tomt udk\xF8rsel venter\n");
        unlock();
        if (!waitWhile(c.tomt)) return;
        lock();
    }
    const std::int32_t biler = get(c.biler) - 1;
    const bool nowEmpty = biler <= 0;
    put(c.fuld, 0);
    put(c.biler, biler);
    if (nowEmpty) put(c.tomt, 1);
    writeCountLine(floorOutLines, biler);
    if (nowEmpty) writeLine("P-hus tomt\n");
    unlock();
    writeLine("Slut paa bil koerer ud\n");
}

}  // namespace

int main() {
    output = GetStdHandle(STD_OUTPUT_HANDLE);
    mutex = CreateMutexA(nullptr, FALSE, "drux_bench_windows_floor_mutex");
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(FloorCars),
                                        "drux_bench_windows_floor");
    const bool fresh = GetLastError() != ERROR_ALREADY_EXISTS;
    cars = mapping != nullptr
               ? static_cast<FloorCars*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(FloorCars)))
               : nullptr;
    if (mutex == nullptr || cars == nullptr) {
        std::cerr << "windows_floor: cannot make its mutex or its shared memory\n";
        return 1;
    }
    if (fresh) put(cars->tomt, 1);  // an empty car park, as the monitor starts one
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command, argument;
        long count = 0;
        words >> command >> argument >> count;
        if (command == "drive" && (argument == "in" || argument == "out")) {
            for (long i = 0; i < count; ++i) (argument == "in" ? carIn : carOut)();
            const std::string answer = "driver: drove " + argument + " " + std::to_string(count) + "\n";
            writeBytes(answer.data(), answer.size());
        } else if (command == "exit") {
            std::exit(std::atoi(argument.c_str()));
        }
    }
    return 0;
}
