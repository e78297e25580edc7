// --mount: the disks of an image as a folder of files for any program,
// until unmounted.
#pragma once

#include "cli/options.h"

namespace tool {

// Mounts the image on the folder, the first operand, and serves it until
// it is unmounted (fusermount3 -u, SIGINT, SIGTERM or SIGHUP); in the
// background unless options.foreground, the caller then returning once it
// is mounted. Returns the exit status: 0 once unmounted (or, in the
// background, mounted), 1 when it could not be mounted, said.
int runMount(const Options& options);

}  // namespace tool
