// A faulty process of the same user as the stations: it writes into the
// change ring of a station file's segment, over the records of the last raises
// of the modification counter.
//
//   zem_ring_forger STATIONFILE [COUNT [KIND]]
//
// Damages the records of the last COUNT raises (default 1) up to the counter
// the station file's header holds now, and prints that counter ("failed" when
// the file cannot be read, "unmapped" when the segment cannot be had,
// "untold" when a record to be changed holds no whole record). KIND:
//   none      well-formed records telling that no index page changed (default)
//   shifted   well-formed records telling, of the pages each record told,
//             the page after each one instead
//   badcheck  the shifted records with a check that does not fit them
//   zeroed    records of zero bytes
//   lap       well-formed records telling no page, but each for the value one
//             lap of the ring before its own
//   gap       well-formed records telling no page, the oldest of them zeroed
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/temp_dir.h"
#include "engine/base/bytes.h"
#include "engine/storage/netlock.h"

int main(int argc, char** argv) {
  using namespace zem;
  if (argc < 2) return 2;
  const std::string stationFile = argv[1];
  const uint32_t count = argc > 2 ? uint32_t(std::atoi(argv[2])) : 1;
  uint8_t header[kStationHeaderSize];
  const int fd = open(stationFile.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || pread(fd, header, sizeof header, 0) != ssize_t(sizeof header)) {
    std::puts("failed");
    return 1;
  }
  close(fd);
  const uint32_t counter = LoadU32(header + 6);
  const size_t bytes = size_t(kChangeRingRecords) * kChangeRecordBytes + kWakeBlockBytes;
  const int shm = shm_open(testing::StationSegmentName(stationFile).c_str(), O_RDWR, 0);
  void* segment =
      shm < 0 ? MAP_FAILED : mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, shm, 0);
  if (shm >= 0) close(shm);
  if (segment == MAP_FAILED) {
    std::puts("unmapped");
    return 1;
  }
  auto* ring = static_cast<uint8_t*>(segment);
  const std::string kind = argc > 3 ? argv[3] : "none";
  // As a writer tells a record: its value word cleared, the body, the value.
  auto store = [&](uint32_t value, const uint8_t* forged) {
    uint8_t* record = ring + size_t(value % kChangeRingRecords) * kChangeRecordBytes;
    std::atomic_ref<uint32_t> word(*reinterpret_cast<uint32_t*>(record));
    word.store(0, std::memory_order_release);
    std::memcpy(record + 4, forged + 4, kChangeRecordBytes - 4);
    word.store(LoadU32(forged), std::memory_order_release);
  };
  bool whole = true;
  for (uint32_t k = 0; k < count && whole; ++k) {
    const uint32_t value = counter - k;
    if (value == 0) break;
    std::array<uint8_t, kChangeRecordBytes> forged{};
    if (kind == "none" || (kind == "gap" && k + 1 < count)) {
      whole = EncodeChangeRecord(value, {}, forged.data());
    } else if (kind == "shifted" || kind == "badcheck") {
      std::array<uint8_t, kChangeRecordBytes> told;
      std::memcpy(told.data(), ring + size_t(value % kChangeRingRecords) * kChangeRecordBytes,
                  told.size());
      std::vector<TIndexFileChange> files;
      whole = ParseChangeRecord(told.data(), value, files);
      for (TIndexFileChange& f : files) {
        f.all = false;
        for (uint16_t& p : f.pages) p = uint16_t(p + 1);
      }
      whole = whole && EncodeChangeRecord(value, files, forged.data());
      if (kind == "badcheck") forged[kChangeRecordBytes - 8] ^= 1;
    } else if (kind == "lap") {
      whole = EncodeChangeRecord(value - kChangeRingRecords, {}, forged.data());
    } else if (kind != "zeroed" && kind != "gap") {
      whole = false;
    }
    if (whole) store(value, forged.data());
  }
  munmap(segment, bytes);
  if (!whole) {
    std::puts("untold");
    return 1;
  }
  std::printf("%u\n", counter);
  return 0;
}
