#include "cli/options.h"

#include <getopt.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "report/report.h"

namespace tool {

namespace {

constexpr int32_t kMaxIndex = 9999;  // far past the 64 disks an image can hold
constexpr int kMaxJobs = 16;

enum LongOnly { kDisk = 256, kJson, kMap, kDelete, kDryRun, kForce, kDiskName, kMedia, kFill };

const char kShortOptions[] = ":ltd:DunUpqj:hVcro:";
const option kLongOptions[] = {
    {"list", no_argument, nullptr, 'l'},
    {"test", no_argument, nullptr, 't'},
    {"directory", required_argument, nullptr, 'd'},
    {"disk-folders", no_argument, nullptr, 'D'},
    {"disk", required_argument, nullptr, kDisk},
    {"utf8", no_argument, nullptr, 'u'},
    {"no-clobber", no_argument, nullptr, 'n'},
    {"unlink-first", no_argument, nullptr, 'U'},
    {"pipe", no_argument, nullptr, 'p'},
    {"quiet", no_argument, nullptr, 'q'},
    {"json", no_argument, nullptr, kJson},
    {"jobs", required_argument, nullptr, 'j'},
    {"map", no_argument, nullptr, kMap},
    {"create", no_argument, nullptr, 'c'},
    {"append", no_argument, nullptr, 'r'},
    {"delete", no_argument, nullptr, kDelete},
    {"output", required_argument, nullptr, 'o'},
    {"dry-run", no_argument, nullptr, kDryRun},
    {"force", no_argument, nullptr, kForce},
    {"disk-name", required_argument, nullptr, kDiskName},
    {"media", required_argument, nullptr, kMedia},
    {"fill", required_argument, nullptr, kFill},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

// A decimal number 0..max, whole string; false otherwise.
bool parseNumber(const char* begin, const char* end, int32_t max, int32_t& out) {
  if (begin == end) return false;
  int64_t value = 0;
  for (const char* p = begin; p != end; ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + (*p - '0');
    if (value > max) return false;
  }
  out = static_cast<int32_t>(value);
  return true;
}

// The option as the user wrote it, for a usage error: the long option up
// to its '=', or the one letter of a short one.
std::string optionText(char** argv, int at, int shortOption) {
  std::string text = at > 0 ? argv[at] : "";
  if (text.starts_with("--")) return text.substr(0, text.find('='));
  return std::string("-") + static_cast<char>(shortOption);
}

// The long option of a value that getopt_long returns; null for none.
const option* longOption(int value) {
  for (const option* o = kLongOptions; o->name != nullptr; ++o) {
    if (value != 0 && o->val == value) return o;
  }
  return nullptr;
}

}  // namespace

bool parseDiskList(const char* text, std::vector<DiskRange>& out) {
  out.clear();
  const char* p = text;
  while (true) {
    const char* end = p + std::strcspn(p, ",");
    const char* dash = static_cast<const char*>(std::memchr(p, '-', static_cast<size_t>(end - p)));
    DiskRange range;
    if (dash == nullptr) {
      if (!parseNumber(p, end, kMaxIndex, range.first)) return false;
      range.last = range.first;
    } else if (!parseNumber(p, dash, kMaxIndex, range.first) || !parseNumber(dash + 1, end, kMaxIndex, range.last) ||
               range.last < range.first) {
      return false;
    }
    out.push_back(range);
    if (*end == 0) return true;
    p = end + 1;
  }
}

// Until this many files are written, writer threads cost more than they
// save: starting them and handing them the first files takes about a
// millisecond, which the overlap of creates and writes wins back only over
// some sixty files started from the first, and not over the rest of one
// disk when they start part way through it (bench/README.md, "Small
// images"). A disk lists at most 128 files, so one disk is written here.
constexpr uint64_t kFilesBeforeWriters = 128;

// By default, two writers when the process may run on two cores or more
// (taskset and cgroup cpusets narrow what is online), started once the
// walk has written the first files itself.
WriterPlan writerPlan(const Options& options) {
  if (options.jobs > 0) return {options.jobs, 0};
  cpu_set_t usable;
  long cores = sched_getaffinity(0, sizeof usable, &usable) == 0 ? CPU_COUNT(&usable) : sysconf(_SC_NPROCESSORS_ONLN);
  return {cores >= 2 ? 2 : 1, kFilesBeforeWriters};
}

std::optional<Options> parseOptions(int argc, char** argv, int& status) {
  Options options;
  bool list = false, test = false, json = false, pipe = false, map = false, create = false, append = false,
       remove = false;
  status = 1;
  // getopt keeps its place in globals; 0 starts it afresh, as a second run
  // in one process needs.
  optind = 0;
  opterr = 0;
  int c;
  while ((c = getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr)) != -1) {
    switch (c) {
      case 'l': list = true; break;
      case 't': test = true; break;
      case 'd':
        if (*optarg == 0) {
          report::badArgument("--directory", optarg, "a folder name");
          return std::nullopt;
        }
        options.directory = optarg;
        break;
      case 'D': options.diskFolders = true; break;
      case 'u': options.utf8 = true; break;
      case 'n': options.noClobber = true; break;
      case 'U': options.unlinkFirst = true; break;
      case 'p': pipe = true; break;
      case 'q': options.quiet = true; break;
      case kJson: json = true; break;
      case kMap: map = true; break;
      case 'c': create = true; break;
      case 'r': append = true; break;
      case kDelete: remove = true; break;
      case 'o':
        // Empty, it would leave the edit to write IMAGE itself.
        if (*optarg == 0) {
          report::badArgument("--output", optarg, "a file name");
          return std::nullopt;
        }
        options.output = optarg;
        break;
      case kDryRun: options.dryRun = true; break;
      case kForce: options.force = true; break;
      case kDiskName:
        if (std::strlen(optarg) > 16) {
          report::badArgument("--disk-name", optarg, "a name of at most 16 bytes");
          return std::nullopt;
        }
        options.diskName = optarg;
        break;
      case kMedia:
        if (std::strcmp(optarg, "2D") != 0 && std::strcmp(optarg, "2DD") != 0 && std::strcmp(optarg, "2d") != 0 &&
            std::strcmp(optarg, "2dd") != 0) {
          report::badArgument("--media", optarg, "2D or 2DD");
          return std::nullopt;
        }
        options.media2dd = std::strlen(optarg) == 3;
        break;
      case kFill: {
        char* end = nullptr;
        long value = std::strtol(optarg, &end, 0);
        if (*optarg == 0 || *end != 0 || value < 0 || value > 255) {
          report::badArgument("--fill", optarg, "a byte from 0 to 255, such as 0xE5");
          return std::nullopt;
        }
        options.fill = static_cast<int>(value);
        break;
      }
      case kDisk: {
        std::vector<DiskRange> ranges;
        if (!parseDiskList(optarg, ranges)) {
          report::badArgument("--disk", optarg, "a list of disk indexes such as 0,2-3");
          return std::nullopt;
        }
        options.disks = std::move(ranges);
        break;
      }
      case 'j': {
        int32_t jobs = 0;
        if (!parseNumber(optarg, optarg + std::strlen(optarg), kMaxJobs, jobs) || jobs < 1) {
          report::badArgument("--jobs", optarg, "a number of threads from 1 to 16");
          return std::nullopt;
        }
        options.jobs = jobs;
        break;
      }
      case 'h':
        status = report::help() ? 0 : 1;
        return std::nullopt;
      case 'V':
        status = report::version() ? 0 : 1;
        return std::nullopt;
      case ':':
        report::missingArgument(optionText(argv, optind - 1, optopt).c_str());
        return std::nullopt;
      default:
        // A known option can only fail here in its long form, given an
        // argument it does not take: getopt then names it by its value. An
        // unknown letter may sit inside a cluster that getopt has not moved
        // past; an unknown long option has no value.
        if (const option* known = longOption(optopt)) {
          report::unexpectedArgument((std::string("--") + known->name).c_str());
        } else {
          report::unknownOption(optopt != 0 ? std::string("-").append(1, static_cast<char>(optopt)).c_str()
                                            : optionText(argv, optind - 1, 0).c_str());
        }
        return std::nullopt;
    }
  }
  if (list + test + pipe + (json && !list) + map + create + append + remove > 1) {
    report::conflictingModes();
    return std::nullopt;
  }
  if (optind >= argc) {
    report::usage();
    return std::nullopt;
  }
  options.mode = json     ? Mode::kJson
                 : list   ? Mode::kList
                 : test   ? Mode::kTest
                 : pipe   ? Mode::kPipe
                 : map    ? Mode::kMap
                 : create ? Mode::kCreate
                 : append ? Mode::kAppend
                 : remove ? Mode::kDelete
                          : Mode::kExtract;
  options.image = argv[optind++];
  std::vector<std::string>& words = isEdit(options.mode) ? options.operands : options.patterns;
  for (; optind < argc; ++optind) words.emplace_back(argv[optind]);
  status = 0;
  return options;
}

}  // namespace tool
