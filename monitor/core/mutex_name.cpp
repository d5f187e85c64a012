#include "mutex_name.h"

#include <charconv>

namespace drux {
namespace {

// std::to_chars writes plain digits whatever the locale: no grouping, no other digit forms.
// A stream would do the same once imbued with the classic locale, but setting one up is a
// good part of a later load's start-up, for one short name.
template <typename Number>
void appendNumber(std::string& text, Number number) {
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, number);
    text.append(digits, result.ptr);
}

}  // namespace

std::string buildMutexName(std::string_view base, bool withProcessPrefix, unsigned long processId,
                           std::int32_t number) {
    std::string name;
    if (withProcessPrefix) {
        name += 'P';
        appendNumber(name, processId);
    }
    name += "_ZKVMutexMonitor_";
    name += base;
    name += '_';
    appendNumber(name, number);
    return name;
}

std::string monitorMutexName(const MonitorBlock& block) {
    return buildMutexName(libraryMutexBase, false, 0, atomicLoad(block.nameCounter));
}

std::string firstMonitorMutexName() {
    return buildMutexName(libraryMutexBase, false, 0, initialMonitorBlock.nameCounter + 1);
}

platform::NamedMutex* openMonitorMutexByName(MonitorBlock& block, std::string& name) {
    name = monitorMutexName(block);
    return name.size() < mutexNameSize ? platform::openNamedMutex(name.c_str(), sharedBlockOf(block)) : nullptr;
}

}  // namespace drux
