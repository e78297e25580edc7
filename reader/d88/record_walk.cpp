// The walk over a track's records that recognition makes, from one view of
// the bytes it covers, and the IDs it meets twice.
#include "d88/record_walk.h"

#include <algorithm>

namespace d88 {

namespace {

// The headers of one walk, read from a single view of the bytes the walk
// is expected to cover (as many records as the first counts, each as long
// as the first): a sound track costs one view, not one read a record. A
// header outside the view is read from the file, after which the view,
// which the read may have made stale, is given up.
class TrackBytes {
 public:
  TrackBytes(ImageFile& file, int64_t begin, const SectorHeader& first) : file_(file) {
    // A view pages in all it covers: no more than a real track's bytes,
    // whatever count a header found by chance says.
    constexpr int64_t kMostViewed = int64_t{1} << 16;
    int64_t span = std::min<int64_t>({int64_t{first.sectorCount} * (SectorHeader::kSize + first.dataSize),
                                      file.size() - begin, kMostViewed});
    if (span >= SectorHeader::kSize && (bytes_ = file.view(begin, span)) != nullptr) {
      from_ = begin;
      to_ = begin + span;
      // The walk reads each header only once the one before says where it
      // lies; asked for all together, the memory fetches them at once.
      for (int64_t at = 0; at < span; at += SectorHeader::kSize + first.dataSize) __builtin_prefetch(bytes_ + at);
    }
  }

  ImageFile& file() { return file_; }

  bool read(int64_t position, SectorHeader& h) {
    if (bytes_ != nullptr && position >= from_ && position <= to_ - SectorHeader::kSize) {
      h = SectorHeader::parse(bytes_ + (position - from_));
      return true;
    }
    bytes_ = nullptr;
    return readSectorHeader(file_, position, h);
  }

 private:
  ImageFile& file_;
  const uint8_t* bytes_ = nullptr;
  int64_t from_ = 0, to_ = 0;
};

bool readSectorHeader(TrackBytes& bytes, int64_t position, SectorHeader& h) { return bytes.read(position, h); }

}  // namespace

bool walkCut(ImageFile& file, int64_t position) {
  for (int32_t k = 0; k < kMaxWalk; ++k) {
    SectorHeader h;
    if (!readSectorHeader(file, position, h)) return true;
    if (h.sectorCount == 0) return false;
    position += SectorHeader::kSize + h.dataSize;
    if (position > file.size()) return true;
    if (k == h.sectorCount - 1) return false;
  }
  return false;
}

bool recordAt(ImageFile& file, int64_t position) {
  SectorHeader h;
  return readSectorHeader(file, position, h) && fitsTogether(file, position, h);
}

Walk fitWalk(ImageFile& file, int64_t begin, int64_t limit, bool sameSide, bool keep, int32_t track,
             std::vector<DuplicateRecord>* duplicates) {
  Walk w;
  int64_t position = begin;
  // The IDs met and where: left uninitialised, as a walk fills them.
  uint32_t ids[kMaxWalk];
  int64_t at[kMaxWalk];
  int32_t met = 0;
  if (readSectorHeader(file, begin, w.first)) {
    const SectorHeader& first = w.first;
    TrackBytes bytes(file, begin, first);
    const int32_t count = std::min<int32_t>(first.sectorCount, kMaxWalk);
    for (; met < count; ++met) {
      SectorHeader h;
      if (position >= limit) {
        w.whole = limit >= file.size();  // the file ends among them
        break;
      }
      if (!bytes.read(position, h)) {
        w.whole = true;  // the file ends inside this header
        break;
      }
      if (h.sectorCount != first.sectorCount || !fitsTogether(bytes, position, h) ||
          (sameSide && (h.c != first.c || h.h != first.h))) {
        w.stopped = true;
        break;
      }
      ids[met] = uint32_t{h.c} | uint32_t{h.h} << 8 | uint32_t{h.r} << 16 | uint32_t{h.n} << 24;
      at[met] = position;
      if (keep) w.records.push_back(position);
      position += SectorHeader::kSize + h.dataSize;
    }
    if (met == w.first.sectorCount) w.whole = true;
  }
  w.end = std::min(position, file.size());
  if (duplicates == nullptr || met < 2) return w;
  // Each ID met again is named once, with the record a lookup finds.
  auto duplicate = [&](int32_t i, int32_t j) {
    duplicates->push_back({track,
                           {static_cast<uint8_t>(ids[i]), static_cast<uint8_t>(ids[i] >> 8),
                            static_cast<uint8_t>(ids[i] >> 16), static_cast<uint8_t>(ids[i] >> 24)},
                           at[i],
                           at[j]});
  };
  constexpr int32_t kFew = 32;
  if (met <= kFew) {
    for (int32_t j = 1; j < met; ++j) {
      int32_t i = 0;
      while (i < j && ids[i] != ids[j]) ++i;
      if (i == j) continue;
      bool named = false;  // an earlier record met it already
      for (int32_t k = i + 1; k < j && !named; ++k) named = ids[k] == ids[j];
      if (!named) duplicate(i, j);
    }
    return w;
  }
  int32_t order[kMaxWalk];
  for (int32_t i = 0; i < met; ++i) order[i] = i;
  std::stable_sort(order, order + met, [&](int32_t a, int32_t b) { return ids[a] < ids[b]; });
  for (int32_t k = 1; k < met; ++k) {
    if (ids[order[k]] == ids[order[k - 1]] && (k == 1 || ids[order[k - 2]] != ids[order[k]])) {
      duplicate(order[k - 1], order[k]);
    }
  }
  return w;
}

}  // namespace d88
