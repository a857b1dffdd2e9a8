// A faulty process of the same user as the stations: it writes well-formed
// records into the change ring of a station file's segment, each telling that
// a raise of the modification counter changed no index page.
//
//   zem_ring_forger STATIONFILE [COUNT]
//
// Forges the records of the last COUNT raises (default 1) up to the counter
// the station file's header holds now, and prints that counter ("failed" when
// the file cannot be read, "unmapped" when the segment cannot be had).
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
  for (uint32_t k = 0; k < count; ++k) {
    const uint32_t value = counter - k;
    if (value == 0) break;
    std::array<uint8_t, kChangeRecordBytes> forged{};
    if (!EncodeChangeRecord(value, {}, forged.data())) return 1;
    uint8_t* record = ring + size_t(value % kChangeRingRecords) * kChangeRecordBytes;
    // As a writer tells a record: its value word cleared, the body, the value.
    std::atomic_ref<uint32_t> word(*reinterpret_cast<uint32_t*>(record));
    word.store(0, std::memory_order_release);
    std::memcpy(record + 4, forged.data() + 4, forged.size() - 4);
    word.store(value, std::memory_order_release);
  }
  munmap(segment, bytes);
  std::printf("%u\n", counter);
  return 0;
}
