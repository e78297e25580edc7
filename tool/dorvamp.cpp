// The command's entry: the options, then an edit or a read of the image.
#include "dorvamp.h"

#include <optional>

#include "cli/options.h"
#include "edit/edit.h"
#include "mount/mount.h"
#include "read/reading.h"

int run(int argc, char** argv) { return run(argc, argv, true); }

int run(int argc, char** argv, bool trackIndex) {
  int status = 1;
  std::optional<tool::Options> options = tool::parseOptions(argc, argv, status);
  if (!options) return status;
  options->trackIndex = trackIndex;
  if (options->mode == tool::Mode::kMount) return tool::runMount(*options);
  if (tool::modeRow(options->mode).edits) return tool::runEdit(*options);
  tool::Reading r(*options);
  return r.execute();
}
