#include "mutex_name.h"

#include <locale>
#include <sstream>

namespace drux {

std::string buildMutexName(std::string_view base, bool withProcessPrefix, unsigned long processId,
                           std::int32_t number) {
    std::ostringstream name;
    name.imbue(std::locale::classic());  // no digit grouping, whatever the program's locale
    if (withProcessPrefix) name << 'P' << processId;
    name << "_ZKVMutexMonitor_" << base << '_' << number;
    return name.str();
}

std::string monitorMutexName(const MonitorBlock& block) {
    return buildMutexName(libraryMutexBase, false, 0, atomicLoad(block.nameCounter));
}

platform::NamedMutex* joinMonitorMutex(const MonitorBlock& block, std::string& name) {
    name = monitorMutexName(block);
    return name.size() < mutexNameSize ? platform::openNamedMutex(name.c_str()) : nullptr;
}

}  // namespace drux
