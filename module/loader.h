#pragma once
#include <string_view>

#include "module/module.h"
#include "module/sample_store.h"
#include "module/xms_driver.h"
#include "platform/machine.h"

namespace pelzo {

// Reads one MOD file (31- or 15-instrument layout) into `module`, its samples and patterns into
// blocks of `store`. Returns kFileError when the file cannot be opened and kNoMemory when the
// module cannot fit (without an XMS driver) or the header buffer cannot be had. A block that
// cannot be had later ends the program inside the store.
LoadResult loadModule(pc::Machine& machine, XmsDriver& xms, SampleStore& store, Module& module,
                      std::string_view fileName);

}  // namespace pelzo
