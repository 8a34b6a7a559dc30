#pragma once
#include <string_view>

#include "platform/machine.h"
#include "program/module/module.h"
#include "program/module/sample_store.h"
#include "program/module/xms_client.h"

namespace pelzo {

// Reads one MOD file (31- or 15-instrument layout) into `module`, its samples and patterns into
// blocks of `store`. Returns kFileError when the file cannot be opened and kNoMemory when the
// module cannot fit (without an XMS driver) or the header buffer cannot be had. A block that
// cannot be had later ends the program inside the store.
LoadResult loadModule(pc::Machine& machine, XmsClient& xms, SampleStore& store, Module& module,
                      std::string_view fileName);

}  // namespace pelzo
